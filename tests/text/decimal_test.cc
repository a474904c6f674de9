#include "sqlserver/text/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace sqlserver {
namespace {

TEST(ReadDecimal, DigitByDigitTheFirstProblemDecides) {
  const struct {
    const char* text;
    uint64_t max;
    DecimalRead expected;
  } cases[] = {
      {"0", 9, {0, DecimalProblem::none}},
      {"65535", 0xFFFF, {65535, DecimalProblem::none}},
      {"065535", 0xFFFF, {65535, DecimalProblem::none}},
      {"65536", 0xFFFF, {0, DecimalProblem::outOfRange}},
      {"18446744073709551615", UINT64_MAX, {UINT64_MAX, DecimalProblem::none}},
      {"18446744073709551616", UINT64_MAX, {0, DecimalProblem::outOfRange}},
      {"", 9, {0, DecimalProblem::invalidSyntax}},
      {"+1", 9, {0, DecimalProblem::invalidSyntax}},
      {"1 ", 9, {0, DecimalProblem::invalidSyntax}},
      {"1x99999", 9, {0, DecimalProblem::invalidSyntax}},
      {"99999x", 0xFFFF, {0, DecimalProblem::outOfRange}},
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
  EXPECT_EQ(parseUint16("14\t33").error(), "strconv.ParseUint: parsing \"14\\t33\": invalid syntax");
}

}  // namespace
}  // namespace sqlserver
