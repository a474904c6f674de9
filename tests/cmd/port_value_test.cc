// The integer syntax of the port option: bases, signs, separators, range,
// and which of the two failures a malformed text gives.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "cmd/integer_syntax.h"

namespace cmd {
namespace {

struct ValueCase {
  std::string_view text;
  std::int64_t value;
};

TEST(PortValue, AcceptedSpellings) {
  const std::vector<ValueCase> cases = {
      {"1433", 1433},
      {"+1433", 1433},
      {"-1433", -1433},
      {"0x599", 1433},
      {"0X599", 1433},
      {"0x_599", 1433},
      {"-0xfFf", -4095},
      {"0o2631", 1433},
      {"0O2631", 1433},
      {"02631", 1433},
      {"01433", 795},  // a leading zero means octal
      {"0_2631", 1433},
      {"0b10110011001", 1433},
      {"0B1011_0011_001", 1433},
      {"1_433", 1433},
      {"0", 0},
      {"-0", 0},
      {"00", 0},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", -9223372036854775807 - 1},
      {"0x7fffffffffffffff", 9223372036854775807},
      {"-0x8000000000000000", -9223372036854775807 - 1},
  };
  for (const ValueCase& c : cases) {
    ParsedInteger parsed = parseInteger(c.text);
    EXPECT_EQ(parsed.error, IntegerSyntaxError::None) << c.text;
    EXPECT_EQ(parsed.value, c.value) << c.text;
  }
}

struct ErrorCase {
  std::string_view text;
  std::string_view error;
};

TEST(PortValue, RefusedSpellingsAndTheirReason) {
  const std::vector<ErrorCase> cases = {
      {"", "parse error"},
      {"+", "parse error"},
      {"-", "parse error"},
      {"abc", "parse error"},
      {"08", "parse error"},
      {"0x", "parse error"},  // a prefix needs at least one more character
      {"0b", "parse error"},
      {"0o", "parse error"},
      {"0b2", "parse error"},
      {"0xg", "parse error"},
      {"12a", "parse error"},
      {" 1433", "parse error"},
      {"1433 ", "parse error"},
      {"14.33", "parse error"},
      {"+-1", "parse error"},
      {"--1", "parse error"},
      {"_1433", "parse error"},
      {"1433_", "parse error"},
      {"1__433", "parse error"},
      {"0x__599", "parse error"},
      {"0_x599", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"18446744073709551615", "value out of range"},
      {"0xffffffffffffffff", "value out of range"},
      {"99999999999999999999999", "value out of range"},
      // Digits are read first: a non-digit before the overflow is a parse
      // error, an overflow before the non-digit is a range error.
      {"1x99999999999999999999999", "parse error"},
      {"99999999999999999999999x", "value out of range"},
      // Misplaced separators are judged after all digits were read, so they
      // lose against an overflow while reading but win against the sign check.
      {"_99999999999999999999999", "value out of range"},
      {"_9223372036854775808", "parse error"},
      {"9223372036854775808_", "parse error"},
  };
  for (const ErrorCase& c : cases) {
    ParsedInteger parsed = parseInteger(c.text);
    EXPECT_EQ(describe(parsed.error), c.error) << c.text;
  }
}

}  // namespace
}  // namespace cmd
