// Blocks of eight and sixteen digits: every eight-digit value through both
// forms, and sixteen-digit values of every length through both, against the
// standard library's text with its leading zeros.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/digit_blocks.h"

namespace render {
namespace {

std::string padded(uint64_t v, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(v));
  return text;
}

// The expected text is counted up beside the values, with its carries, so
// that all 10^8 of them are compared in full.
TEST(DigitBlocks, EveryEightDigitValue) {
  char expected[8];
  std::memset(expected, '0', sizeof expected);
  char word[8];
  for (uint32_t v = 0; v < 100'000'000; ++v) {
    storeEightDigits(word, v);
    ASSERT_EQ(std::memcmp(word, expected, 8), 0) << v;
    storeDigitWord(word, eightDigitWord(v));
    ASSERT_EQ(std::memcmp(word, expected, 8), 0) << v;
    for (int at = 7; at >= 0 && ++expected[at] > '9'; --at) expected[at] = '0';
  }
}

std::vector<uint64_t> sixteenDigitValues() {
  std::vector<uint64_t> values = {0, 1, 99'999'999, 100'000'000, 9'999'999'999'999'999};
  for (uint64_t power = 1; power < 10'000'000'000'000'000; power *= 10) {
    values.push_back(power - 1);
    values.push_back(power);
    values.push_back(power + 1);
  }
  std::mt19937_64 random(25);
  for (int i = 0; i < 1'000'000; ++i) values.push_back(random() % (uint64_t{1} << (i % 54)) % 10'000'000'000'000'000);
  return values;
}

TEST(DigitBlocks, SixteenDigitsInBothForms) {
  char fast[16];
  char portable[16];
  for (const uint64_t v : sixteenDigitValues()) {
    storeSixteenDigits(fast, v);
    storeSixteenDigitsPortable(portable, v);
    const std::string expected = padded(v, 16);
    ASSERT_EQ(std::string(fast, 16), expected);
    ASSERT_EQ(std::string(portable, 16), expected);
  }
}

}  // namespace
}  // namespace render
