/*
 * Turns date and time bytes into a TimeValue in two steps: content::dateClockOf reads them into a
 * DateClock, and instantOf then joins its days and seconds into one count from the Unix epoch.
 */
#include "sqlserver/values/sql_time.h"

#include "sqlserver/values/content_decode.h"

namespace sqlserver {
namespace {

bool decodeAs(Content content, std::string_view bytes, uint8_t scale, TimeValue& out) {
  DateClock value;
  if (!content::dateClockOf(content, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), scale, value))
    return false;
  // Reached only after a successful read, so a failed decode leaves the caller's value as it was.
  out = instantOf(value);
  return true;
}

}  // namespace

TimeValue instantOf(const DateClock& value) {
  // The offset is carried beside the instant and does not shift it: -90 minutes becomes -5400
  // seconds.
  return TimeValue{(value.days - kDaysToUnixEpoch) * kSecondsPerDay + value.seconds,
                   static_cast<int32_t>(value.nanoseconds), int32_t{value.offsetMinutes} * 60};
}

// datetime and smalldatetime share Content::DateTime, so only this length test, 8 here and 4
// below, tells them apart.
bool decodeDateTime(std::string_view bytes, TimeValue& out) {
  return bytes.size() == 8 && decodeAs(Content::DateTime, bytes, 0, out);
}

bool decodeSmallDateTime(std::string_view bytes, TimeValue& out) {
  return bytes.size() == 4 && decodeAs(Content::DateTime, bytes, 0, out);
}

bool decodeDate(std::string_view bytes, TimeValue& out) { return decodeAs(Content::Date, bytes, 0, out); }

bool decodeTime(std::string_view bytes, uint8_t scale, TimeValue& out) {
  return decodeAs(Content::Time, bytes, scale, out);
}

bool decodeDateTime2(std::string_view bytes, uint8_t scale, TimeValue& out) {
  return decodeAs(Content::DateTime2, bytes, scale, out);
}

bool decodeDateTimeOffset(std::string_view bytes, uint8_t scale, TimeValue& out) {
  return decodeAs(Content::DateTimeOffset, bytes, scale, out);
}

}  // namespace sqlserver
