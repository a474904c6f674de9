/*
 * Tests reading unsigned decimal text up to a given maximum, and the 16-bit wrapper that turns a
 * failure into a message.
 */
#include "sqlserver/text/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace sqlserver {
namespace {

// Reading stops at the first problem. "99999x" exceeds 65535 at its fifth digit, before the "x" is
// seen, so it is out of range; "1x99999" meets the "x" while the value is still 1, so its syntax
// is invalid. A failed read leaves the value at 0.
TEST(ReadDecimal, DigitByDigitTheFirstProblemDecides) {
  const struct {
    const char* text;
    uint64_t max;
    DecimalRead expected;
  } cases[] = {
      {"0", 9, {0, DecimalProblem::None}},
      {"65535", 0xFFFF, {65535, DecimalProblem::None}},
      {"065535", 0xFFFF, {65535, DecimalProblem::None}},
      {"65536", 0xFFFF, {0, DecimalProblem::OutOfRange}},
      {"18446744073709551615", UINT64_MAX, {UINT64_MAX, DecimalProblem::None}},
      {"18446744073709551616", UINT64_MAX, {0, DecimalProblem::OutOfRange}},
      {"", 9, {0, DecimalProblem::InvalidSyntax}},
      {"+1", 9, {0, DecimalProblem::InvalidSyntax}},
      {"1 ", 9, {0, DecimalProblem::InvalidSyntax}},
      {"1x99999", 9, {0, DecimalProblem::InvalidSyntax}},
      {"99999x", 0xFFFF, {0, DecimalProblem::OutOfRange}},
  };
  for (const auto& c : cases) {
    const DecimalRead read = readDecimal(c.text, c.max);
    EXPECT_EQ(read.problem, c.expected.problem) << c.text;
    EXPECT_EQ(read.value, c.expected.value) << c.text;
  }
}

TEST(ParseUint16, FailureTextQuotesTheTextAndNamesTheReason) {
  EXPECT_EQ(parseUint16("1433").value(), 1433);
  EXPECT_EQ(parseUint16("70000").error(), "strconv.ParseUint: parsing \"70000\": value out of range");
  // The tab appears in the message as the two characters \t, which keeps the text on one line.
  EXPECT_EQ(parseUint16("14\t33").error(), "strconv.ParseUint: parsing \"14\\t33\": invalid syntax");
}

}  // namespace
}  // namespace sqlserver
