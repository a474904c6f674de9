// One column value of one row, as the client delivers it to row rendering.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sqlserver {

enum class ValueKind : uint8_t { Null, Integer, Single, Float, Boolean, Text, Bytes, Time };

// An instant with nanosecond resolution, delivered at a fixed UTC offset.
struct TimeValue {
  int64_t unixSeconds = 0;    // seconds since 1970-01-01T00:00:00Z (negative before)
  int32_t nanoseconds = 0;    // 0..999'999'999 beyond unixSeconds
  int32_t offsetSeconds = 0;  // the value's own UTC offset; 0 for every type but datetimeoffset
};

// A date and a time of day as the server counts them, for every time type:
// whole days from 0001-01-01 (negative before it), the seconds and
// nanoseconds since that day's midnight, and the UTC offset in minutes of a
// datetimeoffset (whose date and clock are UTC; 0 for the other types).
struct DateClock {
  int64_t days = 0;
  uint32_t seconds = 0;  // below a day's 86400
  uint32_t nanoseconds = 0;
  int16_t offsetMinutes = 0;
};

// A holder that can take any kind. Holders are reused from row to row, so the
// string keeps its capacity and steady-state decoding allocates nothing.
struct ColumnValue {
  ValueKind kind = ValueKind::Null;
  bool boolean = false;
  float single = 0;
  double floating = 0;
  int64_t integer = 0;
  TimeValue time;
  std::string data;  // UTF-8 for Text, raw bytes for Bytes

  void setNull() { kind = ValueKind::Null; }
  void setInteger(int64_t v) { kind = ValueKind::Integer; integer = v; }
  void setSingle(float v) { kind = ValueKind::Single; single = v; }
  void setFloat(double v) { kind = ValueKind::Float; floating = v; }
  void setBoolean(bool v) { kind = ValueKind::Boolean; boolean = v; }
  void setTime(TimeValue v) { kind = ValueKind::Time; time = v; }
  void setText(std::string_view v) { kind = ValueKind::Text; data.assign(v); }
  void setBytes(std::string_view v) { kind = ValueKind::Bytes; data.assign(v); }
  // For decoders that build the content in place: clears data and sets the kind.
  std::string& beginText() { kind = ValueKind::Text; data.clear(); return data; }
  std::string& beginBytes() { kind = ValueKind::Bytes; data.clear(); return data; }
};

}  // namespace sqlserver
