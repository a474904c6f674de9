// Which byte values become integers in the row object.
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "render/byte_text.h"

namespace render {
namespace {

// The integer parseIntegerText finds, as an optional to compare and print.
std::optional<int64_t> integerOf(std::string_view text) {
  const IntegerText integer = parseIntegerText(text);
  if (!integer) return std::nullopt;
  return *integer;
}

struct ByteTextCase {
  std::string text;
  std::optional<int64_t> integer;
};

TEST(ByteText, IntegerTextsWithinTheSigned64BitRangeBecomeIntegers) {
  const ByteTextCase cases[] = {
      {"42", 42},
      {"007", 7},
      {"+7", 7},
      {"-0", 0},
      {"-12", -12},
      {"0000000000000000000000001", 1},
      {"000000000000000000000009223372036854775807", INT64_MAX},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"12.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1_000", std::nullopt},
      {"0x1F", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {std::string("12\0", 3), std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
      // The bytes next to the digits and the signs, as a first byte.
      {"/1", std::nullopt},
      {":1", std::nullopt},
      {"*1", std::nullopt},
      {",1", std::nullopt},
      {".1", std::nullopt},
      {std::string("\0" "1", 2), std::nullopt},
      {"\xb0" "1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(integerOf(c.text), c.integer) << c.text;
}

// Every first byte: only a sign or a digit may begin an integer.
TEST(ByteText, OnlyASignOrADigitBeginsAnInteger) {
  for (int b = 0; b < 256; ++b) {
    const char first = static_cast<char>(b);
    const bool begins = (first >= '0' && first <= '9') || first == '+' || first == '-';
    EXPECT_EQ(integerOf(std::string(1, first) + "1").has_value(), begins) << b;
  }
}

}  // namespace
}  // namespace render
