#include "render/unwritable_value.h"

#include <cmath>

#include "render/json_text.h"

namespace render {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Rounds toward minus infinity.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The year of a day count since 1970-01-01 (H. Hinnant's days-to-civil
// algorithm, the year only). Any count that 64-bit seconds give fits.
int64_t yearFromDays(int64_t days) {
  days += 719468;
  const int64_t era = floorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0, so January and February are 10 and 11
  return yearOfEra + era * 400 + (shiftedMonth >= 10);
}

std::string describeFloat(double value) {
  if (std::isnan(value)) return "the value NaN";
  return value > 0 ? "the value +Inf" : "the value -Inf";
}

}  // namespace

int64_t yearAtOwnOffset(const sqlserver::TimeValue& time) {
  // Whole days first and the rest apart: the seconds into the day, the whole
  // seconds among the nanoseconds and the offset are all small, so no sum
  // overflows whatever the fields hold.
  const int64_t days = time.unixSeconds / kSecondsPerDay;
  const int64_t rest =
      time.unixSeconds % kSecondsPerDay + floorDiv(time.nanoseconds, kNanosPerSecond) + time.offsetSeconds;
  return yearFromDays(days + floorDiv(rest, kSecondsPerDay));
}

std::string unwritableValueText(size_t row, std::string_view column, const sqlserver::ColumnValue& value) {
  std::string text = "row " + std::to_string(row) + ", column ";
  appendJsonString(text, column);
  text += ": ";
  switch (value.kind) {
    case sqlserver::ValueKind::Single:
      text += describeFloat(value.single);
      break;
    case sqlserver::ValueKind::Float:
      text += describeFloat(value.floating);
      break;
    case sqlserver::ValueKind::Time:
      text += "a time in the year " + std::to_string(yearAtOwnOffset(value.time));
      break;
    default:
      text += "the value";
      break;
  }
  text += " has no JSON form";
  if (value.kind == sqlserver::ValueKind::Time) text += " (only the years 0 to 9999 have one)";
  return text;
}

}  // namespace render
