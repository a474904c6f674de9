// Times as written in row objects: RFC 3339 at the value's own offset.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "render/json_text.h"
#include "tests/support/civil_date.h"

namespace render {
namespace {

using sqlserver::TimeValue;

std::string timeText(TimeValue time) {
  char out[kMaxScalarText];
  char* end = writeJsonTime(out, time);
  return end == nullptr ? "<unwritable>" : std::string(out, end);
}

constexpr int64_t k20200715T134530Z = 1594820730;
constexpr int64_t kYear1 = -62135596800;  // 0001-01-01T00:00:00Z

struct TimeCase {
  TimeValue time;
  const char* written;
};

TEST(JsonTime, WritesTheWallClockAtTheValuesOwnOffset) {
  const TimeCase cases[] = {
      {{k20200715T134530Z, 0, 0}, R"("2020-07-15T13:45:30Z")"},
      {{k20200715T134530Z, 123000000, 0}, R"("2020-07-15T13:45:30.123Z")"},
      {{k20200715T134530Z - 19800, 123456700, 19800}, R"("2020-07-15T13:45:30.1234567+05:30")"},
      {{k20200715T134530Z + 28800, 500000000, -28800}, R"("2020-07-15T13:45:30.5-08:00")"},
      {{k20200715T134530Z, 1, 0}, R"("2020-07-15T13:45:30.000000001Z")"},
      {{k20200715T134530Z, 999999999, 0}, R"("2020-07-15T13:45:30.999999999Z")"},
      // The first eight digits of the fraction and its ninth are written apart.
      {{k20200715T134530Z, 10, 0}, R"("2020-07-15T13:45:30.00000001Z")"},
      {{k20200715T134530Z, 100000000, 0}, R"("2020-07-15T13:45:30.1Z")"},
      {{k20200715T134530Z, 999999990, 0}, R"("2020-07-15T13:45:30.99999999Z")"},
      {{k20200715T134530Z, 100000001, 0}, R"("2020-07-15T13:45:30.100000001Z")"},
      {{kYear1, 0, 0}, R"("0001-01-01T00:00:00Z")"},
      {{0, 0, 0}, R"("1970-01-01T00:00:00Z")"},
      {{-1, 0, 0}, R"("1969-12-31T23:59:59Z")"},
      {{951782400, 0, 0}, R"("2000-02-29T00:00:00Z")"},
      {{253402300799, 0, 0}, R"("9999-12-31T23:59:59Z")"},
      // The offset moves the date, not only the clock.
      {{0, 0, -60}, R"("1969-12-31T23:59:00-00:01")"},
      {{0, 0, 50400}, R"("1970-01-01T14:00:00+14:00")"},
      // Seconds of an offset are not written.
      {{0, 0, 3630}, R"("1970-01-01T01:00:30+01:00")"},
  };
  for (const auto& c : cases) EXPECT_EQ(timeText(c.time), c.written) << c.written;
}

TEST(JsonTime, YearsOutsideFourDigitsAtTheirOffsetAreUnwritable) {
  constexpr int64_t kYear0 = -62167219200;         // 0000-01-01T00:00:00Z
  constexpr int64_t kYear10000 = 253402300800;     // 10000-01-01T00:00:00Z
  EXPECT_EQ(timeText({kYear0, 0, 0}), R"("0000-01-01T00:00:00Z")");
  EXPECT_EQ(timeText({kYear0 - 1, 999999999, 0}), "<unwritable>");
  EXPECT_EQ(timeText({kYear10000, 0, 0}), "<unwritable>");
  // In UTC within range, but not at the value's own offset.
  EXPECT_EQ(timeText({kYear10000 - 60, 0, 3600}), "<unwritable>");
  EXPECT_EQ(timeText({kYear0 + 60, 0, -3600}), "<unwritable>");
  EXPECT_EQ(timeText({INT64_MAX, 0, 3600}), "<unwritable>");
  EXPECT_EQ(timeText({INT64_MIN, 0, -3600}), "<unwritable>");
}

// Every day the writer can write, against the standard library's calendar.
TEST(JsonTime, EveryDayOfYearsZeroTo9999IsTheCalendarsDate) {
  const int64_t first = testsupport::daysFromCivil(0, 1, 1);
  const int64_t last = testsupport::daysFromCivil(9999, 12, 31);
  int failures = 0;
  for (int64_t days = first; days <= last && failures < 5; ++days) {
    const testsupport::CivilDate date = testsupport::civilFromDays(days);
    char expected[32];
    std::snprintf(expected, sizeof expected, "\"%04lld-%02lld-%02lldT00:00:00Z\"", static_cast<long long>(date.year),
                  static_cast<long long>(date.month), static_cast<long long>(date.day));
    const std::string written = timeText({days * 86400, 0, 0});
    if (written != expected) {
      ADD_FAILURE() << "day " << days << ": " << written << " != " << expected;
      ++failures;
    }
  }
}

}  // namespace
}  // namespace render
