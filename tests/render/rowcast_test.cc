// Row rendering end to end over a scripted result: member order, the value
// rule, the document and the failures that come back.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "render/rowcast.h"
#include "tests/support/address_space.h"

namespace render {
namespace {

using sqlserver::ColumnValue;
using sqlserver::Failure;
using sqlserver::Result;
using sqlserver::Status;
using sqlserver::TimeValue;

using Fill = std::function<void(ColumnValue&)>;

// Each of these factories returns a closure that writes one value of one kind into a holder.
// ScriptedResult stores the closures as the cells of its rows and runs them when rowValues is
// called, so a test can spell out a row as a list such as {integer(1), null()}. The argument is
// captured by value, because the closure runs long after the factory call has ended.
Fill null() { return [](ColumnValue& v) { v.setNull(); }; }
Fill integer(int64_t x) { return [x](ColumnValue& v) { v.setInteger(x); }; }
Fill single(float x) { return [x](ColumnValue& v) { v.setSingle(x); }; }
Fill floating(double x) { return [x](ColumnValue& v) { v.setFloat(x); }; }
Fill boolean(bool x) { return [x](ColumnValue& v) { v.setBoolean(x); }; }
Fill text(std::string x) { return [x](ColumnValue& v) { v.setText(x); }; }
Fill bytes(std::string x) { return [x](ColumnValue& v) { v.setBytes(x); }; }
Fill time(TimeValue x) { return [x](ColumnValue& v) { v.setTime(x); }; }

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A result that replays scripted column names and rows, and can fail where a
// real one would.
class ScriptedResult : public sqlserver::QueryResult {
 public:
  // The row widths are not checked against the number of names; rowValues copes with a mismatch by
  // stopping at the shorter side.
  ScriptedResult(std::vector<std::string> names, std::vector<std::vector<Fill>> rows)
      : names_(std::move(names)), rows_(std::move(rows)) {}

  // The three failure settings are filled in after construction and before rendering; left empty,
  // they cause no failure. This one holds the error text itself, which columnNames returns
  // unchanged.
  std::optional<std::string> namesFailure;
  std::optional<size_t> valuesFailAtRow;  // 0-based
  // A count of rows, not an index: with 2, nextRow succeeds twice and the third call fails.
  std::optional<size_t> readFailsAfterRows;
  bool closed = false;
  // Overwritten by every rowValues call, and still 0 if no row was ever read.
  size_t holderCount = 0;

  Result<std::vector<std::string>> columnNames() override {
    if (namesFailure) return sqlserver::fail(*namesFailure);
    return names_;
  }
  bool nextRow() override {
    // Tested before the normal end, so a count equal to the number of scripted rows ends with an
    // error too, not with a clean finish. next_ does not advance here, so further calls fail the
    // same way.
    if (readFailsAfterRows && next_ == *readFailsAfterRows) {
      // The false returned next looks just like the end of the rows; only rowsError tells the two
      // apart.
      error_ = "read: connection reset by peer";
      return false;
    }
    if (next_ == rows_.size()) return false;
    // current_ is the index of the row just entered, while next_ is the number of rows handed out.
    // rowValues reads current_, so it must follow a nextRow that returned true.
    current_ = next_++;
    return true;
  }
  Status rowValues(std::span<ColumnValue> holders) override {
    // Recorded ahead of the scripted failure, so the count is available even when the call fails.
    holderCount = holders.size();
    if (valuesFailAtRow && current_ == *valuesFailAtRow) return sqlserver::fail("sql: no row values");
    // A scripted row shorter than the holders leaves the remaining holders as they were.
    for (size_t k = 0; k < holders.size() && k < rows_[current_].size(); ++k) rows_[current_][k](holders[k]);
    return Status::success();
  }
  void closeResult() override { closed = true; }
  std::optional<std::string> rowsError() const override { return error_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::vector<Fill>> rows_;
  size_t next_ = 0;
  size_t current_ = 0;
  std::optional<std::string> error_;
};

// The document as the sink delivers it, held in memory.
struct HeldDocument {
  std::string line;
  // The callback captures this, so the object has to stay where it was built for as long as the
  // sink may deliver. Each delivery replaces the line instead of appending to it.
  DocumentSink sink{[this](std::string_view text) {
    line = text;
    return Status::success();
  }};
};

// Folds success and failure into one string, so that a test needs a single comparison. finish is
// called only once Rowcast has succeeded, and an error from either step comes back behind "failed:
// ". A read error left in rowsError is not looked at here.
std::string render(ScriptedResult& result) {
  HeldDocument document;
  auto rows = Rowcast(result, document.sink);
  if (!rows) return "failed: " + rows.error();
  if (auto finished = document.sink.finish(); !finished) return "failed: " + finished.error();
  return document.line;
}

std::string render(std::vector<std::string> names, std::vector<std::vector<Fill>> rows) {
  ScriptedResult result(std::move(names), std::move(rows));
  return render(result);
}

// Row texts and "," elements alternate with one blank between neighbours, which gives " , "
// between rows. The brackets take no blanks inside, and a newline ends the document even when
// there are no rows.
TEST(Rowcast, DocumentJoinsRowTextsAndSeparatorsWithSingleBlanks) {
  struct Case {
    const char* what;
    std::vector<std::vector<Fill>> rows;
    const char* line;
  };
  const Case cases[] = {
      {"no rows", {}, "[]\n"},
      {"one row", {{integer(1)}}, "[{\"a\":1}]\n"},
      {"three rows", {{integer(1)}, {integer(2)}, {integer(3)}}, "[{\"a\":1} , {\"a\":2} , {\"a\":3}]\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<Fill>> rows = c.rows;
    EXPECT_EQ(render({"a"}, rows), c.line) << c.what;
  }
}

TEST(Rowcast, ListHoldsRowTextsWithSeparatorElements) {
  ScriptedResult result({"a"}, {{integer(1)}, {null()}, {integer(3)}});
  HeldDocument document;
  auto rows = Rowcast(result, document.sink);
  ASSERT_TRUE(rows.ok());
  // Counts rows alone: the three rows and two separators make five elements, but the count is 3.
  EXPECT_EQ(rows->rowCount, 3u);
  EXPECT_FALSE(result.closed);  // closing is the caller's
  // Nothing is delivered before the caller finishes the document.
  EXPECT_EQ(document.line, "");
  ASSERT_TRUE(document.sink.finish().ok());
  EXPECT_EQ(document.line, "[{\"a\":1} , {\"a\":null} , {\"a\":3}]\n");
}

// The byte 0xc3 is 195 when unsigned and so sorts after "z" at 122; compared as a signed char it
// would be -61 and land before "Z". The empty name comes first, and "a" precedes "ab" as its
// prefix.
TEST(Rowcast, MembersAreOrderedByUnsignedBytesOfTheirNames) {
  EXPECT_EQ(render({"b", "a"}, {{integer(1), integer(2)}}), "[{\"a\":2,\"b\":1}]\n");
  // Each value is its column's position, so the expected text shows where every column ended up.
  EXPECT_EQ(render({"\xc3\xa9", "z", "Z", "", "ab", "a"},
                   {{integer(1), integer(2), integer(3), integer(4), integer(5), integer(6)}}),
            "[{\"\":4,\"Z\":3,\"a\":6,\"ab\":5,\"z\":2,\"\xc3\xa9\":1}]\n");
}

TEST(Rowcast, RepeatedNamesShareOneMemberHoldingTheRightmostValue) {
  EXPECT_EQ(render({"x", "y", "x"}, {{integer(1), integer(2), integer(3)}}), "[{\"x\":3,\"y\":2}]\n");
  EXPECT_EQ(render({"", ""}, {{text("left"), text("right")}}), "[{\"\":\"right\"}]\n");
  // The rightmost column wins even when its value is null.
  EXPECT_EQ(render({"a", "a"}, {{integer(1), null()}}), "[{\"a\":null}]\n");
}

TEST(Rowcast, MemberNamesAreEscapedLikeAnyString) {
  EXPECT_EQ(render({"<a&b>", "q\"\n"}, {{integer(1), integer(2)}}),
            "[{\"\\u003ca\\u0026b\\u003e\":1,\"q\\\"\\n\":2}]\n");
}

// A row without columns still counts as a row and still gets its separator.
TEST(Rowcast, NoColumnsGiveEmptyObjects) {
  EXPECT_EQ(render({}, {{}, {}}), "[{} , {}]\n");
}

TEST(Rowcast, EachKindIsWrittenByItsRule) {
  // The seconds are UTC and the offset is added for display. 1594820730 is 13:45:30 as UTC, so
  // adding 28800 here cancels the offset of -28800 and the wall clock reads 13:45:30 again. The
  // half second is written as .5, without trailing zeros.
  const TimeValue pacific{1594820730 + 28800, 500000000, -28800};
  // The pairs to watch are text("123"), which stays a quoted string, against bytes("007"), which
  // becomes the number 7. single(1.1f) must print as 1.1, not with the extra digits that widening
  // it to a double would show.
  EXPECT_EQ(render({"n", "i", "s", "f", "t", "x", "b", "d"},
                   {{null(), integer(-5), single(1.1f), floating(1e21), boolean(true), text("123"),
                     bytes("007"), time(pacific)}}),
            "[{\"b\":7,\"d\":\"2020-07-15T13:45:30.5-08:00\",\"f\":1e+21,\"i\":-5,\"n\":null,"
            "\"s\":1.1,\"t\":true,\"x\":\"123\"}]\n");
}

TEST(Rowcast, BytesBecomeIntegersOnlyWhenTheyAreIntegerTexts) {
  struct Case {
    std::string bytes;
    const char* line;
  };
  const Case cases[] = {
      {"-9223372036854775808", "[{\"v\":-9223372036854775808}]\n"},
      {"+7", "[{\"v\":7}]\n"},
      {"9223372036854775808", "[{\"v\":\"9223372036854775808\"}]\n"},
      {"12.50", "[{\"v\":\"12.50\"}]\n"},
      {"", "[{\"v\":\"\"}]\n"},
      // Taken as they are, without decoding: bad UTF-8 follows the string rules.
      {"\xc3\x28", "[{\"v\":\"\\ufffd(\"}]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render({"v"}, {{bytes(c.bytes)}}), c.line) << c.bytes;
}

// JSON has no NaN, no infinity and no year past 9999: an empty element in
// the row's place would leave a document that is not JSON, or one row short.
// The rendering fails instead, naming the row, the column and the value,
// wherever the row stands.
TEST(Rowcast, AValueWithNoJsonFormFailsTheRendering) {
  const float kSingleInfinity = std::numeric_limits<float>::infinity();
  const double kInfinity = std::numeric_limits<double>::infinity();
  // In UTC this is still the year 9999; adding the 3600 seconds of offset gives 253402300800, the
  // first second of the year 10000. A check on the UTC year alone would let it through.
  const TimeValue kYear10000AtItsOffset{253402297200, 0, 3600};  // 9999-12-31T23:00Z at +01:00
  const TimeValue kYearMinus1{-62167219201, 0, 0};               // a second before 0000-01-01
  struct Case {
    const char* what;
    std::vector<std::vector<Fill>> rows;
    const char* failure;
  };
  // The bad value stands in first, middle, last and only rows, and the row numbers in the messages
  // count from 1. Negating a NaN changes nothing in the text: it still reads NaN, without a sign.
  const Case cases[] = {
      {"float NaN, middle row", {{integer(1)}, {floating(kNaN)}, {integer(3)}},
       "row 2, column \"a\": the value NaN has no JSON form"},
      {"float +Inf, first row", {{floating(kInfinity)}, {integer(2)}},
       "row 1, column \"a\": the value +Inf has no JSON form"},
      {"float -Inf, last row", {{integer(1)}, {integer(2)}, {floating(-kInfinity)}},
       "row 3, column \"a\": the value -Inf has no JSON form"},
      {"float NaN, only row", {{floating(-kNaN)}}, "row 1, column \"a\": the value NaN has no JSON form"},
      {"real NaN, only row", {{single(std::numeric_limits<float>::quiet_NaN())}},
       "row 1, column \"a\": the value NaN has no JSON form"},
      {"real +Inf, middle row", {{single(1)}, {single(kSingleInfinity)}, {single(2)}},
       "row 2, column \"a\": the value +Inf has no JSON form"},
      {"real -Inf, last row", {{null()}, {single(-kSingleInfinity)}},
       "row 2, column \"a\": the value -Inf has no JSON form"},
      {"real -Inf, first row", {{single(-kSingleInfinity)}, {null()}},
       "row 1, column \"a\": the value -Inf has no JSON form"},
      {"time in the year 10000 at its own offset", {{time(kYear10000AtItsOffset)}},
       "row 1, column \"a\": a time in the year 10000 has no JSON form (only the years 0 to 9999 have one)"},
      {"time in the year -1", {{null()}, {time(kYearMinus1)}},
       "row 2, column \"a\": a time in the year -1 has no JSON form (only the years 0 to 9999 have one)"},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<Fill>> rows = c.rows;
    ScriptedResult result({"a"}, std::move(rows));
    HeldDocument document;
    auto rendered = Rowcast(result, document.sink);
    // Asserted, not merely expected, so that error() is never asked of a rendering that succeeded.
    ASSERT_FALSE(rendered.ok()) << c.what;
    EXPECT_EQ(rendered.error(), c.failure) << c.what;
    EXPECT_EQ(document.line, "") << c.what;  // nothing was delivered
  }
}

TEST(Rowcast, TheFailureNamesTheColumnWhoseValueTheObjectWouldShow) {
  const double kInfinity = std::numeric_limits<double>::infinity();
  // The name escaped as a JSON string: the text stays one line.
  EXPECT_EQ(render({"ok", "two\nlines \"q\""}, {{integer(1), text("x")}, {integer(2), floating(kInfinity)}}),
            "failed: row 2, column \"two\\nlines \\\"q\\\"\": the value +Inf has no JSON form");
  // A column whose name a column further right takes is never written, so
  // its value does not matter.
  EXPECT_EQ(render({"a", "a"}, {{floating(kNaN), integer(1)}}), "[{\"a\":1}]\n");
  // The same two values the other way round: NaN is now the rightmost "a", the one the object
  // would show, so the rendering fails.
  EXPECT_EQ(render({"a", "a"}, {{integer(1), floating(kNaN)}}),
            "failed: row 1, column \"a\": the value NaN has no JSON form");
}

// Both columns change kind from row to row, so a value left over from the row before would show,
// such as "first" in place of the null in row 2.
TEST(Rowcast, EveryRowSetsEveryMemberAfresh) {
  EXPECT_EQ(render({"a", "b"}, {{text("first"), integer(1)}, {null(), bytes("x")}, {boolean(false), integer(3)}}),
            "[{\"a\":\"first\",\"b\":1} , {\"a\":null,\"b\":\"x\"} , {\"a\":false,\"b\":3}]\n");
}

// Rowcast reports success and the document closes as valid JSON with the two rows read so far.
// Whoever needs to know that rows are lacking has to ask rowsError on the result.
TEST(Rowcast, ReadFailureEndsTheRowsQuietly) {
  ScriptedResult result({"a"}, {{integer(1)}, {integer(2)}, {integer(3)}});
  result.readFailsAfterRows = 2;
  EXPECT_EQ(render(result), "[{\"a\":1} , {\"a\":2}]\n");
}

TEST(Rowcast, FailuresToTakeNamesOrValuesAreReturned) {
  ScriptedResult noNames({"a"}, {{integer(1)}});
  noNames.namesFailure = "mssql: connection closed";
  EXPECT_EQ(render(noNames), "failed: mssql: connection closed");

  ScriptedResult noValues({"a"}, {{integer(1)}, {integer(2)}});
  // Index 1 is the second row, so the first has already been rendered when the failure comes; the
  // outcome is still the error alone.
  noValues.valuesFailAtRow = 1;
  EXPECT_EQ(render(noValues), "failed: sql: no row values");
}

// The repeated "a" gets a holder of its own: three holders, although the object has only two
// members.
TEST(Rowcast, HandsOneHolderPerColumn) {
  ScriptedResult result({"a", "a", "b"}, {{integer(1), integer(2), integer(3)}});
  HeldDocument document;
  ASSERT_TRUE(Rowcast(result, document.sink).ok());
  EXPECT_EQ(result.holderCount, 3u);
}

TEST(Rowcast, LongNamesAndValuesAreWrittenWhole) {
  // Names of every length around the sizes the writer copies in one step.
  std::vector<std::string> names;
  std::vector<Fill> row;
  std::string expected = "[{";
  // Every name has a different length, so no two collide. The last letter varies, which puts the
  // sorted order out of step with the column order: length 1 gives "b", length 2 "nc", length 26
  // twenty-five n's and an "a".
  for (size_t length = 1; length <= 40; ++length) {
    names.push_back(std::string(length - 1, 'n') + static_cast<char>('a' + length % 26));
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // The text starts as "[{", two characters long, so a size above 2 means a member is already
  // there and a comma is due.
  for (const std::string& name : sorted) expected += (expected.size() > 2 ? ",\"" : "\"") + name + "\":1";
  row.assign(names.size(), integer(1));
  EXPECT_EQ(render(names, {row}), expected + "}]\n");

  // Values far longer than a single step of escaping, with escapes throughout.
  std::string big, bigEscaped;
  // Each round adds 4 bytes raw and 9 escaped, making 160000 and 360000 bytes in the end. Only "<"
  // grows; the two bytes of the valid UTF-8 character pass through unchanged.
  for (int i = 0; i < 40000; ++i) {
    big += "a<\xc3\xa9";
    bigEscaped += "a\\u003c\xc3\xa9";
  }
  EXPECT_EQ(render({"t", "b"}, {{text(big), bytes(big + "\x01")}}),
            "[{\"b\":\"" + bigEscaped + "\\u0001\",\"t\":\"" + bigEscaped + "\"}]\n");
}

TEST(Rowcast, LargeDocumentsAreKeptWholeAndInOrder) {
  // Enough rows to grow the document store many times over.
  const std::string value(1000, 'v');
  std::vector<std::vector<Fill>> rows;
  std::string expected = "[";
  for (int i = 0; i < 5000; ++i) {
    // The row's number is part of its text, so a lost, doubled or swapped row would break the
    // comparison, which equal rows could hide.
    rows.push_back({integer(i), text(value)});
    if (i > 0) expected += " , ";
    expected += "{\"a\":" + std::to_string(i) + ",\"b\":\"" + value + "\"}";
  }
  expected += "]\n";
  EXPECT_EQ(render({"a", "b"}, rows), expected);
}

// Rows without end, each a large text: only the memory limit stops them.
class EndlessResult : public sqlserver::QueryResult {
 public:
  Result<std::vector<std::string>> columnNames() override { return std::vector<std::string>{"t"}; }
  bool nextRow() override { return true; }
  Status rowValues(std::span<ColumnValue> holders) override {
    // Indexing without a check relies on columnNames giving exactly one column and on Rowcast
    // handing over one holder for each.
    holders[0].setText(row_);
    return Status::success();
  }
  void closeResult() override {}
  std::optional<std::string> rowsError() const override { return std::nullopt; }

 private:
  // At 1 MiB a row, fewer than 1024 rows fit under the 1 GiB cap set in the death test, so the
  // endless loop stops soon.
  std::string row_ = std::string(1 << 20, 'x');
};

// EXPECT_EXIT runs the block in a child process, so the address space cap does not touch the other
// tests. An abort or an uncaught exception would end the child by a signal and fail the match on
// exit code 0.
TEST(RowcastDeathTest, RunningOutOfMemoryIsAFailureNotAnAbort) {
  if (testsupport::kUnderAddressSanitizer) GTEST_SKIP() << testsupport::kNoRoomForShadowMemory;
  EXPECT_EXIT(
      {
        if (!testsupport::capAddressSpace(rlim_t{1} << 30)) std::exit(3);
        EndlessResult result;
        HeldDocument document;
        auto rows = Rowcast(result, document.sink);
        std::exit(!rows && rows.error() == "out of memory while holding the result document" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace render
