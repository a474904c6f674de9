// A length-prefixed value's framing read in one rule for both prefixed forms:
// taken only when its length is within the column's maximum and its content
// lies before the end; anything else is left, p unmoved, to its form's rule.
#include "sqlserver/values/value_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sqlserver {
namespace {

struct PrefixCase {
  const char* name;
  ValueForm form;
  uint32_t maxLength;
  std::vector<uint8_t> bytes;  // exactly the bytes given
  bool taken;
  size_t length;               // when taken
};

TEST(LengthPrefixed, TakesOnlyValuesWithinTheirMaximumAndTheBytesGiven) {
  const PrefixCase cases[] = {
      {"byte-length at its maximum", ValueForm::ByteLength, 4, {4, 1, 2, 3, 4}, true, 4},
      {"byte-length past its maximum", ValueForm::ByteLength, 4, {5, 1, 2, 3, 4, 5}, false, 0},
      {"byte-length null", ValueForm::ByteLength, 4, {0, 9}, true, 0},
      {"byte-length null, the last byte given", ValueForm::ByteLength, 4, {0}, false, 0},
      {"byte-length one byte short", ValueForm::ByteLength, 4, {4, 1, 2, 3}, false, 0},
      {"byte-length, the next byte not read as its length", ValueForm::ByteLength, 255, {1, 0xFF}, true, 1},
      {"short-length at its maximum", ValueForm::ShortLength, 3, {3, 0, 1, 2, 3}, true, 3},
      {"short-length past its maximum", ValueForm::ShortLength, 3, {4, 0, 1, 2, 3, 4}, false, 0},
      {"short-length null", ValueForm::ShortLength, 8000, {0xFF, 0xFF}, false, 0},
      {"short-length empty", ValueForm::ShortLength, 8000, {0, 0}, true, 0},
      {"short-length one byte short", ValueForm::ShortLength, 8000, {3, 0, 1, 2}, false, 0},
      {"short-length prefix cut", ValueForm::ShortLength, 8000, {3}, false, 0},
      {"fixed", ValueForm::Fixed, 4, {1, 2, 3, 4}, false, 0},
      {"partial-length", ValueForm::PartialLength, 0xFFFF, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
  };
  for (const PrefixCase& c : cases) {
    const locating::LengthPrefix prefix = locating::lengthPrefixOf(c.form, c.maxLength);
    const uint8_t* p = c.bytes.data();
    size_t length = 99;
    const bool taken = locating::lengthPrefixed<false>(p, c.bytes.data() + c.bytes.size(), prefix, length);
    EXPECT_EQ(taken, c.taken) << c.name;
    if (taken) {
      EXPECT_EQ(length, c.length) << c.name;
      EXPECT_EQ(p, c.bytes.data() + prefix.bytes) << c.name;
    } else {
      EXPECT_EQ(p, c.bytes.data()) << c.name;
    }
  }
}

// In bounds, the end is not compared with (the caller left the row's largest
// size and one byte more), but the maximum still is.
TEST(LengthPrefixed, InBoundsChecksTheMaximumOnly) {
  const std::vector<uint8_t> bytes = {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const locating::LengthPrefix prefix = locating::lengthPrefixOf(ValueForm::ByteLength, 8);
  const uint8_t* p = bytes.data();
  size_t length = 0;
  EXPECT_FALSE(locating::lengthPrefixed<true>(p, bytes.data() + bytes.size(), prefix, length));
  EXPECT_EQ(p, bytes.data());
  const std::vector<uint8_t> within = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  p = within.data();
  EXPECT_TRUE(locating::lengthPrefixed<true>(p, within.data() + within.size(), prefix, length));
  EXPECT_EQ(length, 8u);
}

}  // namespace
}  // namespace sqlserver
