// JSON times: RFC 3339 with nanoseconds, read off the wall clock at the
// value's own UTC offset.
#include <array>
#include <cstdlib>
#include <cstring>

#include "render/digit_blocks.h"
#include "render/json_text.h"

namespace render {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
// Days from 0001-01-01 to 1970-01-01.
constexpr int64_t kDaysToUnixEpoch = 719162;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The text "-MM-DDT" of each day of a year counted from March 1 (a leap day
// is day 365), and in its eighth byte 1 for January and February, which
// belong to the next calendar year. Its eight bytes are stored at once; the
// eighth is overwritten by the hour after it.
struct MonthDayText {
  char text[8];
};

constexpr std::array<MonthDayText, 366> monthDayTexts() {
  constexpr int kDaysInMonth[] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};  // March to February
  std::array<MonthDayText, 366> table{};
  int dayOfYear = 0;
  for (int shiftedMonth = 0; shiftedMonth < 12; ++shiftedMonth) {
    const int month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    for (int day = 1; day <= kDaysInMonth[shiftedMonth]; ++day, ++dayOfYear) {
      table[dayOfYear] = {{'-', static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10), '-',
                           static_cast<char>('0' + day / 10), static_cast<char>('0' + day % 10), 'T',
                           static_cast<char>(shiftedMonth >= 10)}};
    }
  }
  return table;
}

constexpr std::array<MonthDayText, 366> kMonthDayTexts = monthDayTexts();

struct CivilDate {
  uint32_t year;
  const MonthDayText* monthDay;
};

// The proleptic Gregorian date of a day count from 0001-01-01 within the
// writable years, counted from 0000-03-01 one era of 400 years early, so that
// every count is positive and a leap day ends its year. Neri and Schneider's
// Euclidean affine forms ("Euclidean affine functions and their application
// to calendar algorithms", 2022): the century and the year of the century
// each by a multiplication and a shift; the month and day from the table.
[[gnu::always_inline]] inline CivilDate civilFromDays(int64_t days) {
  constexpr uint32_t kDaysPerEra = 146097;
  const auto z = static_cast<uint32_t>(days + 306 + kDaysPerEra);
  // Centuries of 36524.25 days, counted in quarter days.
  const uint32_t quarters = 4 * z + 3;
  const uint32_t century = quarters / kDaysPerEra;
  const uint32_t dayOfCentury = quarters % kDaysPerEra / 4;
  // Years of 365.25 days within the century: 2939745 / 2^32 is just above
  // 4 / 1461, and the low half of the product is the day of the year.
  const uint64_t yearProduct = uint64_t{2939745} * (4 * dayOfCentury + 3);
  const auto yearOfCentury = static_cast<uint32_t>(yearProduct >> 32);
  const uint32_t dayOfYear = static_cast<uint32_t>(yearProduct) / 2939745 / 4;
  const MonthDayText* const monthDay = &kMonthDayTexts[dayOfYear];
  return {100 * century + yearOfCentury + static_cast<uint32_t>(monthDay->text[7]) - 400, monthDay};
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

// A non-zero offset, signed. Out of line, so that the common UTC and local
// times keep their registers to the clock.
[[gnu::noinline]] char* writeOffsetOfZone(char* out, int32_t offsetSeconds) {
  *out++ = offsetSeconds < 0 ? '-' : '+';
  const uint64_t minutes = static_cast<uint64_t>(std::llabs(offsetSeconds)) / 60;
  const uint64_t hours = minutes / 60;
  int width = 2;
  for (uint64_t h = hours; h >= 100; h /= 10) ++width;
  out = writeDigits(out, hours, width);
  *out++ = ':';
  return writeTwoDigits(out, minutes % 60);
}

// The offset and the closing quote: UTC's "Z\"" as one two-byte store.
char* writeOffsetAndQuote(char* out, int32_t offsetSeconds) {
  if (offsetSeconds != 0) [[unlikely]] {
    out = writeOffsetOfZone(out, offsetSeconds);
    *out = '"';
    return out + 1;
  }
  std::memcpy(out, "Z\"", 2);
  return out + 2;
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

// The fraction of a second after its point: its nine digits without their
// trailing zeros (nanos is not 0). The first eight are one word, whose
// trailing zeros are its highest zero bytes less '0'; the ninth is 0 for
// every time type's value (at most seven digits of fraction) and is written
// only when it is not.
[[gnu::always_inline]] inline char* writeFraction(char* out, uint32_t nanos) {
  const uint32_t firstEight = nanos / 10;
  const uint32_t ninth = nanos - 10 * firstEight;
  const uint64_t word = eightDigitWord(firstEight);
  out[0] = '.';
  storeDigitWord(out + 1, word);
  if (ninth != 0) [[unlikely]] {
    out[9] = static_cast<char>('0' + ninth);
    return out + 10;
  }
  // The byte of the last digit that is not a trailing zero (the word has
  // one, as nanos is not 0), from the highest set bit's index.
  const auto lastShown = static_cast<unsigned>(63 - __builtin_clzll(word - 0x3030'3030'3030'3030ull)) / 8;
  return out + 2 + lastShown;
}

// The date, the clock and the trimmed fraction, up to the offset; inline in
// both wall-clock writers.
[[gnu::always_inline]] inline char* writeDateAndClock(char* out, int64_t days, uint32_t clock, uint32_t nanos) {
  const CivilDate date = civilFromDays(days);
  const uint32_t hours = clock / 3600;
  const uint32_t minutesAndSeconds = clock - 3600 * hours;
  const uint32_t minutes = minutesAndSeconds / 60;
  out[0] = '"';
  // The four digits of the year at once, where its halves took a division
  // and two pair copies.
  std::memcpy(out + 1, kFourDigitTexts.data() + 4 * date.year, 4);
  std::memcpy(out + 5, date.monthDay->text, 8);
  writeTwoDigits(out + 12, hours);
  out[14] = ':';
  writeTwoDigits(out + 15, minutes);
  out[17] = ':';
  writeTwoDigits(out + 18, minutesAndSeconds - 60 * minutes);
  out += 20;
  if (nanos != 0) out = writeFraction(out, nanos);
  return out;
}

}  // namespace

char* writeWallClock(char* out, int64_t days, uint32_t clock, uint32_t nanos, int32_t offsetSeconds) {
  return writeOffsetAndQuote(writeDateAndClock(out, days, clock, nanos), offsetSeconds);
}

char* writeUtcWallClock(char* out, int64_t days, uint32_t clock, uint32_t nanos) {
  out = writeDateAndClock(out, days, clock, nanos);
  std::memcpy(out, "Z\"", 2);
  return out + 2;
}

char* writeZonedDateClock(char* out, const sqlserver::DateClock& value) {
  // An offset is less than a day: the local date is at most one day away.
  int64_t days = value.days;
  int64_t clock = int64_t{value.seconds} + int64_t{value.offsetMinutes} * 60;
  if (clock < 0) {
    clock += kSecondsPerDay;
    --days;
  } else if (clock >= kSecondsPerDay) {
    clock -= kSecondsPerDay;
    ++days;
  }
  if (days < kFirstWritableDay || days >= kPastLastWritableDay) return nullptr;
  return writeWallClock(out, days, static_cast<uint32_t>(clock), value.nanoseconds,
                        int32_t{value.offsetMinutes} * 60);
}

bool timeHasJsonForm(const sqlserver::TimeValue& time) {
  int64_t local = 0, nanos = 0;
  return wallClock(time, local, nanos);
}

char* writeJsonTime(char* out, const sqlserver::TimeValue& time) {
  int64_t local = 0, nanos = 0;
  if (!wallClock(time, local, nanos)) return nullptr;
  const int64_t days = floorDiv(local, kSecondsPerDay);
  return writeWallClock(out, days + kDaysToUnixEpoch, static_cast<uint32_t>(local - days * kSecondsPerDay),
                        static_cast<uint32_t>(nanos), time.offsetSeconds);
}

}  // namespace render
