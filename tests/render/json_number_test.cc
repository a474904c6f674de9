// Integers and floats as written in row objects.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/json_text.h"
#include "tests/support/json_number_text.h"

namespace render {
namespace {

TEST(JsonNumber, IntegersCoverTheWholeSigned64BitRange) {
  EXPECT_EQ(integerText(0), "0");
  EXPECT_EQ(integerText(-1), "-1");
  EXPECT_EQ(integerText(1234567), "1234567");
  EXPECT_EQ(integerText(std::numeric_limits<int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(integerText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

// The digit count is taken from the bit width, so every length is checked at
// both of its ends, against the standard library's text.
TEST(JsonNumber, IntegersHaveTheRightDigitCountAtEveryPowerOfTen) {
  std::vector<int64_t> values = {0, 1, -1, 9, -9, std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 1};
  for (int64_t power = 10;; power *= 10) {
    for (const int64_t v : {power - 1, power, power + 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
    if (power > std::numeric_limits<int64_t>::max() / 10) break;
  }
  for (int bit = 0; bit < 63; ++bit) {
    values.push_back(int64_t{1} << bit);
    values.push_back((int64_t{1} << bit) - 1);
  }
  // Every value around the bounds of the inline form (four digits in one
  // text, eight in two).
  for (int64_t v = 0; v < 20'000; ++v) values.push_back(v);
  for (int64_t v = 99'990'000; v < 100'010'000; ++v) values.push_back(v);
  for (const int64_t v : values) {
    char expected[32];
    char* end = std::to_chars(expected, expected + sizeof expected, v).ptr;
    EXPECT_EQ(integerText(v), std::string(expected, end)) << v;
  }
}

struct FloatCase {
  double value;
  const char* written;
};

TEST(JsonNumber, FloatsUseShortestDigitsAndTheirForm) {
  const FloatCase cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.5, "0.5"},
      {123.456, "123.456"},
      {-123.456, "-123.456"},
      {1e20, "100000000000000000000"},
      {1.2345678901234567e19, "12345678901234567000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {0.000001234, "0.000001234"},
      {std::nextafter(0.000001, 0.0), "9.999999999999997e-7"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {2.5e-10, "2.5e-10"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {static_cast<double>(1.1f), "1.100000023841858"},
      {0.1, "0.1"},
      {100.0, "100"},
      {123456.789e3, "123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(floatingText(c.value), c.written) << c.written;
}

struct SingleCase {
  float value;
  const char* written;
};

TEST(JsonNumber, SinglesUseShortestDigitsAtTheirOwnWidth) {
  const SingleCase cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {1.1f, "1.1"},
      {-1.1f, "-1.1"},
      {16777216.0f, "16777216"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {0.1f, "0.1"},
      // The cut-offs are the singles nearest 1e-6 and 1e21.
      {1e-6f, "0.000001"},
      {std::nextafter(1e-6f, 0.0f), "9.999999e-7"},
      {1e21f, "1e+21"},
      {std::nextafter(1e21f, 0.0f), "999999950000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(floatingText(c.value), c.written) << c.written;
}

TEST(JsonNumber, NotANumberAndInfinitiesHaveNoJsonForm) {
  EXPECT_EQ(floatingText(std::numeric_limits<double>::quiet_NaN()), "<unwritable>");
  EXPECT_EQ(floatingText(std::numeric_limits<double>::infinity()), "<unwritable>");
  EXPECT_EQ(floatingText(-std::numeric_limits<double>::infinity()), "<unwritable>");
  EXPECT_EQ(floatingText(std::numeric_limits<float>::quiet_NaN()), "<unwritable>");
  EXPECT_EQ(floatingText(-std::numeric_limits<float>::infinity()), "<unwritable>");
  // A NaN with its sign bit set, and the largest payloads.
  EXPECT_EQ(floatingText(-std::numeric_limits<double>::quiet_NaN()), "<unwritable>");
  EXPECT_EQ(floatingText(-std::numeric_limits<float>::quiet_NaN()), "<unwritable>");
  EXPECT_EQ(floatingText(std::bit_cast<double>(~uint64_t{0})), "<unwritable>");
  EXPECT_EQ(floatingText(std::bit_cast<float>(~uint32_t{0})), "<unwritable>");
  // Next to the infinities and next to zero, on the sign's other side.
  EXPECT_EQ(floatingText(std::numeric_limits<double>::lowest()), "-1.7976931348623157e+308");
  EXPECT_EQ(floatingText(std::numeric_limits<float>::lowest()), "-3.4028235e+38");
  EXPECT_EQ(floatingText(-std::numeric_limits<double>::denorm_min()), "-5e-324");
  EXPECT_EQ(floatingText(-std::numeric_limits<float>::denorm_min()), "-1e-45");
}

// Whatever the value, the text reads back to exactly it at its own width, and
// the exponent form appears exactly outside [1e-6, 1e21).
template <class T, class Bits>
void expectRoundTrips(uint64_t seed, T lowBound, T highBound) {
  std::mt19937_64 random(seed);
  for (int i = 0; i < 200000; ++i) {
    const auto bits = static_cast<Bits>(random());
    T value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = floatingText(value);
    T back = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(parsed.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    const T magnitude = std::fabs(value);
    const bool exponentForm = magnitude != 0 && (magnitude < lowBound || magnitude >= highBound);
    ASSERT_EQ(text.find('e') != std::string::npos, exponentForm) << text;
  }
}

TEST(JsonNumber, EveryFiniteValueReadsBackExactly) {
  expectRoundTrips<double, uint64_t>(1, 1e-6, 1e21);
  expectRoundTrips<float, uint32_t>(2, 1e-6f, 1e21f);
}

// Counts, halves, eighths and other values with a short exact expansion take
// a shorter way to their digits; it must give the same text as the general
// search (std::to_chars in fixed form gives the shortest digits there too).
template <class T>
std::string shortestFixed(T value) {
  char text[400];
  return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr);
}

TEST(JsonNumber, ShortExactValuesMatchTheGeneralSearch) {
  std::vector<double> doubles = {0.001, 0.125, 0.0009765625, 1, 10, 1000, 123456789012345, 999999999999999,
                                 1e15 - 0.5, 1e15 - 0.125, 562949953421311.5, 4503599627370495.5,
                                 9007199254740993.0, 0.1, 1.1, 3.0e-3, 0.3};
  for (int i = 0; i < 100000; ++i) {
    doubles.push_back(i / 8.0);
    doubles.push_back(-i / 1024.0);
    doubles.push_back(static_cast<double>(i) * 1234567 - 5000000);
    doubles.push_back(std::ldexp(static_cast<double>(i * 7919 % 100003), -(i % 40)));
  }
  for (double value : doubles) {
    const double magnitude = std::fabs(value);
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) continue;
    std::string expected = std::signbit(value) ? "-" : "";
    expected += shortestFixed(magnitude);
    ASSERT_EQ(floatingText(value), expected) << value;
  }
  for (int i = 0; i < 200000; ++i) {
    for (float value : {i / 8.0f, i / 1024.0f, std::ldexp(static_cast<float>(i % 70001), -(i % 30)),
                        static_cast<float>(i) * 37.0f, 16777216.0f + static_cast<float>(i) * 2}) {
      if (value != 0 && value < 1e-6f) continue;
      ASSERT_EQ(floatingText(value), shortestFixed(value)) << value;
    }
  }
}

// Decimals and money: an integer at scale 0 while it fits, else a string
// with exactly `scale` fraction digits and one digit at least before them.
TEST(JsonNumber, ScaledValues) {
  struct Case {
    bool negative;
    uint64_t magnitude;
    int scale;
    const char* text;
  };
  const Case cases[] = {
      {false, 0, 0, "0"},
      {true, 0, 2, "\"0.00\""},
      {true, 5, 2, "\"-0.05\""},
      {false, 1234, 2, "\"12.34\""},
      {false, 123456789012345678, 2, "\"1234567890123456.78\""},
      {true, 1, 8, "\"-0.00000001\""},
      {false, 100000000, 8, "\"1.00000000\""},
      {false, 7, 9, "\"0.000000007\""},
      {false, 12345, 4, "\"1.2345\""},
      {true, uint64_t{1} << 63, 0, "-9223372036854775808"},
      {false, uint64_t{1} << 63, 0, "\"9223372036854775808\""},
      {true, UINT64_MAX, 1, "\"-1844674407370955161.5\""},
      // Either side of the short form's bounds: eight digits at scale 7,
      // the first nine-digit magnitude, and scale 8 below 10^8.
      {false, 99999999, 7, "\"9.9999999\""},
      {true, 99999999, 1, "\"-9999999.9\""},
      {false, 100000000, 1, "\"10000000.0\""},
      {false, 99999999, 8, "\"0.99999999\""},
      {false, 10, 7, "\"0.0000010\""},
      // A whole part of seventeen digits or more.
      {false, 12345678901234567890u, 2, "\"123456789012345678.90\""},
      {false, 10000000000000000, 0, "10000000000000000"},
  };
  for (const Case& c : cases) {
    char out[kMaxScalarText];
    EXPECT_EQ(std::string(out, writeScaledJson(out, c.negative, c.magnitude, c.scale)), c.text)
        << c.magnitude << " scale " << c.scale;
  }
}

}  // namespace
}  // namespace render
