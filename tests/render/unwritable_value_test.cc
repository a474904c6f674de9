// The year a failure names: the wall clock's at the time's own offset, for
// every time a value can hold.
#include "render/unwritable_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace render {
namespace {

using sqlserver::TimeValue;

TEST(UnwritableValue, YearIsTheWallClocksAtTheOwnOffset) {
  struct Case {
    const char* what;
    TimeValue time;
    int64_t year;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {"the epoch", {0, 0, 0}, 1970},
      {"9999-12-31T23:00Z at +01:00", {253402297200, 0, 3600}, 10000},
      {"9999-12-31T23:00Z at -01:00", {253402297200, 0, -3600}, 9999},
      {"0000-01-01T00:30Z at -01:00", {-62167217400, 0, -3600}, -1},
      {"a second before 0000-01-01", {-62167219201, 0, 0}, -1},
      {"0000-01-01", {-62167219200, 0, 0}, 0},
      // Nanoseconds out of their range carry into the seconds.
      {"a nanosecond short of 10000, plus one", {253402300799, 1'000'000'000, 0}, 10000},
      {"a negative nanosecond count", {-62167219200, -1, 0}, -1},
      // The ends of the range, and an offset of 68 years beyond them:
      // nothing overflows.
      {"the largest second", {kMax, 0, 0}, 292277026596},
      {"the smallest second", {kMin, 0, 0}, -292277022657},
      {"the largest second at the largest offset", {kMax, 999'999'999, std::numeric_limits<int32_t>::max()},
       292277026596 + 68},
      {"the smallest second at the smallest offset", {kMin, -1'000'000'000, std::numeric_limits<int32_t>::min()},
       -292277022657 - 68},
  };
  for (const auto& c : cases) EXPECT_EQ(yearAtOwnOffset(c.time), c.year) << c.what;
}

TEST(UnwritableValue, TextNamesRowColumnAndValue) {
  sqlserver::ColumnValue value;
  value.setSingle(std::numeric_limits<float>::infinity());
  EXPECT_EQ(unwritableValueText(12, "<t>", value), "row 12, column \"\\u003ct\\u003e\": the value +Inf has no JSON form");
  value.setTime(TimeValue{253402297200, 0, 3600});
  EXPECT_EQ(unwritableValueText(1, "", value),
            "row 1, column \"\": a time in the year 10000 has no JSON form (only the years 0 to 9999 have one)");
}

}  // namespace
}  // namespace render
