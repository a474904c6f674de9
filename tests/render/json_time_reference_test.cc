// The time writers against the ones they replaced, kept here verbatim as
// the reference (the date by Hinnant's days-to-civil, the fraction two digits
// at a time): the same bytes for every writable day, with random clocks,
// fractions and offsets, and at the edges of the writable years.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "render/json_text.h"

namespace render {
namespace {

// ---- The reference writers, as they were.

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
// Days from 0001-01-01 to 1970-01-01, and to 0000-01-01 and 10000-01-01:
// four-digit years are all RFC 3339 can hold.
constexpr int64_t kDaysToUnixEpoch = 719162;
constexpr int64_t kFirstWritableDay = -366;
constexpr int64_t kPastLastWritableDay = 3652059;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

struct CivilDate {
  uint32_t year;
  uint32_t month;
  uint32_t day;
};

// The proleptic Gregorian date of a day count from 0001-01-01 within the
// writable years (H. Hinnant's days-to-civil algorithm), counted from
// 0000-03-01 one era of 400 years early, so that every count is positive and
// a leap day ends its year: 32 bits and divisions by constants only.
CivilDate civilFromDays(int64_t days) {
  constexpr uint32_t kDaysPerEra = 146097;
  const auto z = static_cast<uint32_t>(days + 306 + kDaysPerEra);
  const uint32_t era = z / kDaysPerEra;
  const uint32_t dayOfEra = z - era * kDaysPerEra;
  const uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const uint32_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const uint32_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  return {yearOfEra + era * 400 + (month <= 2) - 400, month, dayOfYear - (153 * shiftedMonth + 2) / 5 + 1};
}

// The fields of a date and a clock are always below 100.
char* writeTwoDigits(char* out, uint64_t value) {
  std::memcpy(out, kDigitPairs + 2 * value, 2);
  return out + 2;
}

char* writeDigits(char* out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

char* writeOffset(char* out, int32_t offsetSeconds) {
  if (offsetSeconds == 0) {
    *out++ = 'Z';
    return out;
  }
  *out++ = offsetSeconds < 0 ? '-' : '+';
  const uint64_t minutes = static_cast<uint64_t>(std::llabs(offsetSeconds)) / 60;
  const uint64_t hours = minutes / 60;
  int width = 2;
  for (uint64_t h = hours; h >= 100; h /= 10) ++width;
  out = writeDigits(out, hours, width);
  *out++ = ':';
  return writeTwoDigits(out, minutes % 60);
}

// The wall clock at the value's own offset, as seconds since the epoch and
// nanoseconds; false when its year is not a four-digit one.
bool wallClock(const sqlserver::TimeValue& time, int64_t& local, int64_t& nanos) {
  int64_t seconds = time.unixSeconds;
  nanos = time.nanoseconds;
  if (nanos < 0 || nanos >= kNanosPerSecond) {
    if (__builtin_add_overflow(seconds, floorDiv(nanos, kNanosPerSecond), &seconds)) return false;
    nanos -= floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond;
  }
  if (__builtin_add_overflow(seconds, int64_t{time.offsetSeconds}, &local)) return false;
  return local >= (kFirstWritableDay - kDaysToUnixEpoch) * kSecondsPerDay &&
         local < (kPastLastWritableDay - kDaysToUnixEpoch) * kSecondsPerDay;
}

// The whole text of a wall-clock date and time within the writable years:
// the date, the clock, the trimmed fraction and the offset, quoted.
char* writeWallClock(char* out, int64_t days, uint64_t clock, uint64_t nanos, int32_t offsetSeconds) {
  const CivilDate date = civilFromDays(days);
  *out++ = '"';
  out = writeTwoDigits(out, date.year / 100);
  out = writeTwoDigits(out, date.year % 100);
  *out++ = '-';
  out = writeTwoDigits(out, date.month);
  *out++ = '-';
  out = writeTwoDigits(out, date.day);
  *out++ = 'T';
  out = writeTwoDigits(out, clock / 3600);
  *out++ = ':';
  out = writeTwoDigits(out, clock / 60 % 60);
  *out++ = ':';
  out = writeTwoDigits(out, clock % 60);
  if (nanos != 0) {
    // All nine digits, then the trailing zeros taken back off.
    *out++ = '.';
    *out++ = static_cast<char>('0' + nanos / 100000000);
    out = writeTwoDigits(out, nanos / 1000000 % 100);
    out = writeTwoDigits(out, nanos / 10000 % 100);
    out = writeTwoDigits(out, nanos / 100 % 100);
    out = writeTwoDigits(out, nanos % 100);
    while (out[-1] == '0') --out;
  }
  out = writeOffset(out, offsetSeconds);
  *out++ = '"';
  return out;
}

bool referenceHasJsonForm(const sqlserver::TimeValue& time) {
  int64_t local = 0, nanos = 0;
  return wallClock(time, local, nanos);
}

char* referenceTime(char* out, const sqlserver::TimeValue& time) {
  int64_t local = 0, nanos = 0;
  if (!wallClock(time, local, nanos)) return nullptr;
  const int64_t days = floorDiv(local, kSecondsPerDay);
  return writeWallClock(out, days + kDaysToUnixEpoch, static_cast<uint64_t>(local - days * kSecondsPerDay),
                        static_cast<uint64_t>(nanos), time.offsetSeconds);
}

char* referenceDateClock(char* out, const sqlserver::DateClock& value) {
  int64_t days = value.days;
  int64_t clock = value.seconds;
  if (value.offsetMinutes != 0) {
    // An offset is less than a day: the local date is at most one day away.
    clock += int64_t{value.offsetMinutes} * 60;
    if (clock < 0) {
      clock += kSecondsPerDay;
      --days;
    } else if (clock >= kSecondsPerDay) {
      clock -= kSecondsPerDay;
      ++days;
    }
  }
  if (days < kFirstWritableDay || days >= kPastLastWritableDay) return nullptr;
  return writeWallClock(out, days, static_cast<uint64_t>(clock), value.nanoseconds,
                        int32_t{value.offsetMinutes} * 60);
}


// ---- The comparisons.

std::string dateClockText(const sqlserver::DateClock& value) {
  char out[kMaxScalarText];
  char* end = writeJsonDateClock(out, value);
  return end == nullptr ? "<unwritable>" : std::string(out, end);
}

std::string referenceDateClockText(const sqlserver::DateClock& value) {
  char out[kMaxScalarText];
  char* end = referenceDateClock(out, value);
  return end == nullptr ? "<unwritable>" : std::string(out, end);
}

std::string timeText(const sqlserver::TimeValue& value) {
  char out[kMaxScalarText];
  char* end = writeJsonTime(out, value);
  return end == nullptr ? "<unwritable>" : std::string(out, end);
}

std::string referenceTimeText(const sqlserver::TimeValue& value) {
  char out[kMaxScalarText];
  char* end = referenceTime(out, value);
  return end == nullptr ? "<unwritable>" : std::string(out, end);
}

// Fractions of every length: whole seconds, ticks of 100 ns (datetime2's
// finest), three-hundredths (datetime's), and any nanosecond.
uint32_t randomNanos(std::mt19937_64& random) {
  switch (random() % 4) {
    case 0: return 0;
    case 1: return static_cast<uint32_t>(random() % 10'000'000 * 100);
    case 2: return static_cast<uint32_t>(random() % 300 * 10'000'000 / 3);
    default: return static_cast<uint32_t>(random() % 1'000'000'000);
  }
}

TEST(JsonTimeAgainstReference, EveryDayWithRandomClocksAndOffsets) {
  std::mt19937_64 random(25);
  for (int64_t day = -400; day < 3'652'100; ++day) {
    sqlserver::DateClock value;
    value.days = day;
    value.seconds = static_cast<uint32_t>(random() % 86400);
    value.nanoseconds = randomNanos(random);
    value.offsetMinutes = static_cast<int16_t>(random() % 3 == 0 ? static_cast<int>(random() % 1681) - 840 : 0);
    ASSERT_EQ(dateClockText(value), referenceDateClockText(value)) << day;
  }
}

TEST(JsonTimeAgainstReference, DayEdgesAndClockEdges) {
  for (const int64_t day : {-367, -366, -365, 0, 59, 60, 3'652'058, 3'652'059}) {
    for (const uint32_t seconds : {0u, 1u, 59u, 60u, 3599u, 3600u, 86399u}) {
      for (const uint32_t nanos : {0u, 1u, 10u, 100'000'000u, 120'000'000u, 999'999'999u, 100u}) {
        for (const int16_t offset : {int16_t{0}, int16_t{-840}, int16_t{840}, int16_t{1}, int16_t{-1}}) {
          const sqlserver::DateClock value{day, seconds, nanos, offset};
          ASSERT_EQ(dateClockText(value), referenceDateClockText(value)) << day << " " << seconds << " " << nanos;
        }
      }
    }
  }
}

TEST(JsonTimeAgainstReference, RandomInstants) {
  std::mt19937_64 random(25);
  constexpr int64_t kYear1 = -62135596800;     // 0001-01-01T00:00:00Z
  constexpr int64_t kSpan = 315537897600 + 86400 * 800;  // to 10000-01-01, and beyond both ends
  for (int i = 0; i < 2'000'000; ++i) {
    sqlserver::TimeValue value;
    value.unixSeconds = kYear1 - 86400 * 400 + static_cast<int64_t>(random() % kSpan);
    value.nanoseconds = i % 100 == 0 ? static_cast<int32_t>(random()) : static_cast<int32_t>(randomNanos(random));
    value.offsetSeconds = i % 3 == 0 ? static_cast<int32_t>(random() % 100'801) - 50'400 : 0;
    ASSERT_EQ(timeText(value), referenceTimeText(value)) << value.unixSeconds << " " << value.nanoseconds;
    ASSERT_EQ(timeHasJsonForm(value), referenceHasJsonForm(value)) << value.unixSeconds;
  }
}

}  // namespace
}  // namespace render
