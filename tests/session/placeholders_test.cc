#include "sqlserver/session/placeholders.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace sqlserver {
namespace {

struct Case {
  const char* query;
  int64_t expected;
};

TEST(Placeholders, CountsExpectedArguments) {
  const Case cases[] = {
      {"SELECT 1 AS a", 0},
      {"SELECT ?", 1},
      {"SELECT ?, ?, ?", 3},
      {"SELECT ?3", 3},
      {"SELECT ?0, ?0", 2},          // 0 takes the running count
      {"SELECT $5, ?", 5},           // the running count gives 1; 5 is higher
      {"SELECT ?, $2, ?", 2},
      {"SELECT :1, :1", 1},
      {"SELECT $100", 100},
      {"SELECT $name, :name, $Name", 2},  // letter case counts
      {"SELECT $a1b2, $a1b2x", 2},
      {"SELECT $a, ?2", 3},          // names plus the highest ordinal
      {"SELECT x::Parse('1')", 1},   // the second colon starts a name
      {"SELECT @v, @@ROWCOUNT", 0},
      {"SELECT $, :, $_x, :-1", 0},  // not followed by a digit or a letter
      {"SELECT '?'", 0},
      {"SELECT 'it''s ?'", 0},
      {"SELECT 'it''s', ?", 1},
      {"SELECT \"?\" FROM t", 0},
      {"SELECT [a?]", 0},
      {"SELECT [a]]?]", 0},          // ]] stays inside the bracketed name
      {"SELECT [a]]b], ?", 1},
      {"SELECT 1 -- ?\n", 0},
      {"SELECT 1 -- ?\n, ?", 1},
      {"SELECT 1 /* ? */", 0},
      {"SELECT 1 /* /* ? */ ? */ , ?", 1},  // nested comments need their own close
      {"SELECT 1 /* ? */ ?", 1},
      {"SELECT - ?", 1},
      {"SELECT 1 / ?", 1},
      {"SELECT 'unclosed ?", 0},
      {"SELECT [unclosed ?", 0},
      {"SELECT 1 /* unclosed ? /* ? */", 0},
      {"SELECT N'\xc3\xa9?', ?", 1},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(expectedArgumentCount(c.query), c.expected) << c.query;
}

TEST(Placeholders, AbsurdOrdinalSaturatesInsteadOfOverflowing) {
  EXPECT_GT(expectedArgumentCount("SELECT $99999999999999999999999999"), int64_t{1} << 59);
}

TEST(Placeholders, NamesPlusAHugeOrdinalSaturateInsteadOfTurningNegative) {
  std::string query = "SELECT ?9223372036854775709";
  for (int i = 0; i < 200; ++i) query += ", $n" + std::to_string(i);
  EXPECT_EQ(expectedArgumentCount(query), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(expectedArgumentCount("SELECT $a, $b, ?9223372036854775709"), 9223372036854775711);
  query = "SELECT ?9223372036854775709";
  for (int i = 0; i < 98; ++i) query += ", $n" + std::to_string(i);
  EXPECT_EQ(expectedArgumentCount(query), std::numeric_limits<int64_t>::max());  // exactly the largest
  EXPECT_EQ(expectedArgumentCount(query + ", $one_more"), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace sqlserver
