// JSON times: RFC 3339 with nanoseconds, read off the wall clock at the
// value's own UTC offset.
#include <cstdlib>
#include <cstring>

#include "render/json_text.h"
#include "sqlserver/base/little_endian.h"

namespace render {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
// 0000-01-01T00:00:00 and 10000-01-01T00:00:00 as seconds since the epoch:
// four-digit years are all RFC 3339 can hold.
constexpr int64_t kFirstWritable = -62167219200;
constexpr int64_t kPastLastWritable = 253402300800;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's
// days-to-civil algorithm).
CivilDate civilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const auto day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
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
  return local >= kFirstWritable && local < kPastLastWritable;
}

}  // namespace

bool timeHasJsonForm(const sqlserver::TimeValue& time) {
  int64_t local = 0, nanos = 0;
  return wallClock(time, local, nanos);
}

namespace {

// The date, the clock and the trimmed fraction, from the opening quote up to
// where the offset goes.
char* writeWallClock(char* out, const CivilDate& date, uint64_t clock, uint64_t nanos) {
  *out++ = '"';
  const auto year = static_cast<uint64_t>(date.year);
  out = writeTwoDigits(out, year / 100);
  out = writeTwoDigits(out, year % 100);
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
    const auto n = static_cast<uint64_t>(nanos);
    *out++ = static_cast<char>('0' + n / 100000000);
    out = writeTwoDigits(out, n / 1000000 % 100);
    out = writeTwoDigits(out, n / 10000 % 100);
    out = writeTwoDigits(out, n / 100 % 100);
    out = writeTwoDigits(out, n % 100);
    while (out[-1] == '0') --out;
  }
  return out;
}

}  // namespace

char* writeJsonTime(char* out, const sqlserver::TimeValue& time) {
  int64_t local = 0, nanos = 0;
  if (!wallClock(time, local, nanos)) return nullptr;
  const int64_t days = floorDiv(local, kSecondsPerDay);
  out = writeWallClock(out, civilFromDays(days), static_cast<uint64_t>(local - days * kSecondsPerDay),
                       static_cast<uint64_t>(nanos));
  out = writeOffset(out, time.offsetSeconds);
  *out++ = '"';
  return out;
}

char* writeDateTime2Json(char* out, const unsigned char* bytes, size_t size, unsigned scale) {
  static constexpr uint32_t kPow10[] = {1,         10,         100,         1'000,      10'000,
                                        100'000,   1'000'000,  10'000'000,  100'000'000, 1'000'000'000};
  if (size < 6 || size > 8 || scale > 7) return nullptr;
  const size_t timeBytes = size - 3;
  // The time part's 3 to 5 bytes, read as four (the date follows them) and
  // the fifth.
  uint32_t low;
  std::memcpy(&low, bytes, 4);  // little-endian, as the wire
  uint64_t units = timeBytes == 3 ? low & 0xFFFFFF : low;
  if (timeBytes == 5) units |= uint64_t{bytes[4]} << 32;
  const uint32_t days = bytes[timeBytes] | uint32_t{bytes[timeBytes + 1]} << 8 | uint32_t{bytes[timeBytes + 2]} << 16;
  const uint64_t perSecond = kPow10[scale];
  if (units >= kSecondsPerDay * perSecond) return nullptr;  // runs into later days
  const uint64_t clock = units / perSecond;
  const uint64_t nanos = (units - clock * perSecond) * kPow10[9 - scale];

  // The civil date of a day count from 0001-01-01, in 32 bits with divisions
  // by constants only (days from 0000-03-01, so leap days end each year).
  const uint32_t z = days + 306;
  const uint32_t era = z / 146097;
  const uint32_t dayOfEra = z - era * 146097;
  const uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const uint32_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const uint32_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const uint32_t year = yearOfEra + era * 400 + (month <= 2);
  if (year > 9999) return nullptr;
  const CivilDate date{year, month, dayOfYear - (153 * shiftedMonth + 2) / 5 + 1};
  out = writeWallClock(out, date, clock, nanos);
  *out++ = 'Z';
  *out++ = '"';
  return out;
}

}  // namespace render
