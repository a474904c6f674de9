// Days since 1970-01-01 and proleptic Gregorian dates, the one way and the
// other, for tests that check the tool's date texts. Built on the standard
// library's calendar, so that it shares nothing with the tool's own date
// routine and a fault in that routine cannot hide in its own oracle.
#pragma once

#include <chrono>
#include <cstdint>

namespace testsupport {

struct CivilDate {
  int64_t year;
  int64_t month;
  int64_t day;
};

inline int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  return std::chrono::sys_days{date}.time_since_epoch().count();
}

// The calendar's years run from -32767 to 32767; a day beyond them gives the
// year just past that end (on the first of January), which is no year the
// tool writes either.
inline CivilDate civilFromDays(int64_t days) {
  const int64_t first = daysFromCivil(-32767, 1, 1);
  const int64_t last = daysFromCivil(32767, 12, 31);
  if (days < first) return {-32768, 1, 1};
  if (days > last) return {32768, 1, 1};
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())};
}

}  // namespace testsupport
