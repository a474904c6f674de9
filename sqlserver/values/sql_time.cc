#include "sqlserver/values/sql_time.h"
#include "sqlserver/base/little_endian.h"

#include <cstring>

namespace sqlserver {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from each epoch the server counts from to 1970-01-01.
constexpr int64_t kDaysFrom1900 = 25567;
constexpr int64_t kDaysFrom0001 = 719162;

constexpr uint64_t kPow10[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000,
                               100'000'000, 1'000'000'000};

// Unsigned little-endian integer of up to 8 bytes.
uint64_t littleEndian(std::string_view bytes) {
  uint64_t v = 0;
  for (size_t i = bytes.size(); i > 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[i - 1]);
  return v;
}

// The time part: 10^-scale second units since midnight. Splitting before
// scaling keeps a hostile 5-byte count at scale 0 from overflowing.
bool timeOfDay(std::string_view bytes, uint8_t scale, int64_t& seconds, int32_t& nanoseconds) {
  if (bytes.size() < 3 || bytes.size() > 5 || scale > 7) return false;
  uint64_t units = littleEndian(bytes);
  seconds = static_cast<int64_t>(units / kPow10[scale]);
  nanoseconds = static_cast<int32_t>(units % kPow10[scale] * kPow10[9 - scale]);
  return true;
}

int64_t daysFrom0001(std::string_view threeBytes) {
  return static_cast<int64_t>(littleEndian(threeBytes)) - kDaysFrom0001;
}

}  // namespace

bool decodeDateTime(std::string_view bytes, TimeValue& out) {
  if (bytes.size() != 8) return false;
  int32_t days = 0;
  uint32_t ticks = 0;
  std::memcpy(&days, bytes.data(), 4);
  std::memcpy(&ticks, bytes.data() + 4, 4);
  // Ticks are 1/300 s; the server rounds them to whole milliseconds this way,
  // so 1 -> 3, 2 -> 7 and 299 -> 997, never carrying into the next second.
  uint32_t remainder = ticks % 300;
  int32_t milliseconds = static_cast<int32_t>(remainder / 0.3 + 0.5);
  out = TimeValue{(days - kDaysFrom1900) * kSecondsPerDay + ticks / 300, milliseconds * 1'000'000, 0};
  return true;
}

bool decodeSmallDateTime(std::string_view bytes, TimeValue& out) {
  if (bytes.size() != 4) return false;
  uint16_t days = 0;
  uint16_t minutes = 0;
  std::memcpy(&days, bytes.data(), 2);
  std::memcpy(&minutes, bytes.data() + 2, 2);
  out = TimeValue{(days - kDaysFrom1900) * kSecondsPerDay + int64_t{minutes} * 60, 0, 0};
  return true;
}

bool decodeDate(std::string_view bytes, TimeValue& out) {
  if (bytes.size() != 3) return false;
  out = TimeValue{daysFrom0001(bytes) * kSecondsPerDay, 0, 0};
  return true;
}

bool decodeTime(std::string_view bytes, uint8_t scale, TimeValue& out) {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  if (!timeOfDay(bytes, scale, seconds, nanoseconds)) return false;
  out = TimeValue{-kDaysFrom0001 * kSecondsPerDay + seconds, nanoseconds, 0};
  return true;
}

bool decodeDateTime2(std::string_view bytes, uint8_t scale, TimeValue& out) {
  if (bytes.size() < 3) return false;
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  if (!timeOfDay(bytes.substr(0, bytes.size() - 3), scale, seconds, nanoseconds)) return false;
  out = TimeValue{daysFrom0001(bytes.substr(bytes.size() - 3)) * kSecondsPerDay + seconds, nanoseconds, 0};
  return true;
}

bool decodeDateTimeOffset(std::string_view bytes, uint8_t scale, TimeValue& out) {
  if (bytes.size() < 5) return false;
  std::string_view dateTime = bytes.substr(0, bytes.size() - 2);
  if (!decodeDateTime2(dateTime, scale, out)) return false;
  int16_t offsetMinutes = 0;
  std::memcpy(&offsetMinutes, bytes.data() + bytes.size() - 2, 2);
  if (offsetMinutes < -kMaxOffsetMinutes || offsetMinutes > kMaxOffsetMinutes) return false;
  out.offsetSeconds = int32_t{offsetMinutes} * 60;
  return true;
}

}  // namespace sqlserver
