/*
 * Checks the text appendScaledInteger writes, including zero padding and both int64_t extremes,
 * and the value lengths appendDecimalValue refuses.
 */
#include "sqlserver/values/decimal_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace sqlserver {
namespace {

TEST(ScaledDecimalText, ExactlyScaleDigitsAfterThePointAndOneBefore) {
  const struct {
    int64_t value;
    int scale;
    const char* text;
  } cases[] = {
      {123400, 4, "12.3400"},
      {-1, 4, "-0.0001"},
      {0, 2, "0.00"},
      {0, 0, "0"},
      {12345, 7, "0.0012345"},
      {12345, 5, "0.12345"},
      {-42, 0, "-42"},
      {7, 1, "0.7"},
      {std::numeric_limits<int64_t>::min(), 4, "-922337203685477.5808"},
      {std::numeric_limits<int64_t>::max(), 0, "9223372036854775807"},
  };
  for (const auto& c : cases) {
    // The prefix shows that the text is appended, not assigned.
    std::string out = "kept:";
    appendScaledInteger(c.value, c.scale, out);
    EXPECT_EQ(out, std::string("kept:") + c.text) << c.value << " scale " << c.scale;
  }
}

TEST(ScaledDecimalText, DecimalValueLengthsOtherThanWholeWordsAreRefused) {
  // A sign byte plus one to four 4-byte words gives 5, 9, 13 or 17. 21 would be five words, one
  // too many.
  for (size_t length : {0, 1, 4, 6, 8, 10, 16, 18, 21}) {
    std::string out;
    EXPECT_FALSE(appendDecimalValue(std::string(length, '\x01'), 0, out)) << length;
    EXPECT_EQ(out, "");
  }
}

}  // namespace
}  // namespace sqlserver
