// Each type's content rule, written once: the bytes of one value (its framing
// already read) turned into what they mean and handed to a consumer chosen at
// compile time, so that no holder stands between the wire and a consumer
// that writes text. Two consumers exist: the ColumnValue holder
// (column_decode.cc) and the row program's JSON writer (render/), which
// writes the text straight into the document.
//
// A consumer To has a result type and one call per kind of content:
//
//   using Out = ...;             // what each call returns
//   Out malformed();             // a length the type cannot have, a bad offset
//   Out null();
//   Out integer(int64_t value);
//   Out single(float value);     // a real kept at its own width
//   Out floating(double value);
//   Out boolean(bool value);
//   Out scaled(bool negative, uint64_t magnitude, uint8_t scale);  // decimal,
//                                // money: magnitude * 10^-scale
//   Out decimalText(std::string_view text);  // a decimal wider than 64 bits,
//                                // as appendScaledDigits lays it out; called
//                                // on a copy of the consumer
//   Out dateClock(const DateClock& value);
//   Out bytes(const uint8_t* p, size_t n);   // binary, and a GUID in wire order
//   Out codePageText(const uint8_t* p, size_t n, const CodePage* page);
//   Out utf16(const uint8_t* p, size_t units);  // UTF-16LE, not yet checked
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sqlserver/base/little_endian.h"
#include "sqlserver/values/column_type.h"
#include "sqlserver/values/column_value.h"
#include "sqlserver/values/decimal_text.h"

namespace sqlserver {

inline constexpr int64_t kSecondsPerDay = 86400;
// Days from 0001-01-01 to 1900-01-01 (datetime, smalldatetime) and to the
// Unix epoch.
inline constexpr int64_t kDaysTo1900 = 693595;
inline constexpr int64_t kDaysToUnixEpoch = 719162;
// SQL Server keeps offsets within -14:00 and +14:00; anything beyond cannot
// be written as a time zone offset.
inline constexpr int kMaxOffsetMinutes = 14 * 60;

namespace content {

inline constexpr uint64_t kPow10[] = {1,         10,          100,           1'000,        10'000,
                                      100'000,   1'000'000,   10'000'000,    100'000'000,  1'000'000'000};
// Nanoseconds per unit of a time of each scale (10^(9 - scale)): indexed by
// the scale itself, so that no subtraction and sign extension come first.
inline constexpr uint32_t kNanosPerUnit[] = {1'000'000'000, 100'000'000, 10'000'000, 1'000'000,
                                             100'000,       10'000,      1'000,      100};

// Whole days carried out of a count of seconds since a midnight.
[[gnu::always_inline]] inline DateClock dayAndClock(int64_t days, uint64_t seconds, uint32_t nanoseconds) {
  if (seconds >= kSecondsPerDay) [[unlikely]] {
    days += static_cast<int64_t>(seconds / kSecondsPerDay);
    seconds %= kSecondsPerDay;
  }
  return DateClock{days, static_cast<uint32_t>(seconds), nanoseconds, 0};
}

// The time part of time(n), datetime2(n) and datetimeoffset(n): 3 to 5
// bytes of 10^-scale second units since midnight, then, for the latter two,
// 3 bytes of days. Splitting before scaling keeps a hostile 5-byte count at
// scale 0 from overflowing. False for a size or scale the types do not have.
[[gnu::always_inline]] inline bool timeAndDays(const uint8_t* p, size_t timeBytes, bool withDays, uint8_t scale,
                                               DateClock& out) {
  if (timeBytes < 3 || timeBytes > 5 || scale > 7) return false;
  uint64_t units = 0;
  int64_t days = 0;
  if (withDays) {
    // Three bytes of days follow the time: every word read here lies within
    // the value, and the bytes of the other part are shifted or masked off.
    // Scales 5 to 7 (the default 7) take five bytes: that read goes first.
    if (timeBytes == 5) [[likely]] {
      units = loadLittleEndian<uint64_t>(p) & 0xFF'FFFF'FFFF;
    } else {
      units = loadLittleEndian<uint32_t>(p) & (timeBytes == 3 ? 0xFF'FFFFU : 0xFFFF'FFFFU);
    }
    days = loadLittleEndian<uint32_t>(p + timeBytes - 1) >> 8;
  } else {
    // Three to five bytes, read as four (the three of a 3-byte part masked)
    // and the fifth.
    units = timeBytes == 3 ? (p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16) : loadLittleEndian<uint32_t>(p);
    if (timeBytes == 5) units |= uint64_t{p[4]} << 32;
  }
  const uint64_t perSecond = kPow10[scale];
  const uint64_t seconds = units / perSecond;
  out = dayAndClock(days, seconds, static_cast<uint32_t>((units - seconds * perSecond) * kNanosPerUnit[scale]));
  return true;
}

// The time types' contents: false for a length (or an offset) they cannot have.
[[gnu::always_inline]] inline bool dateClockOf(Content content, const uint8_t* p, size_t n, uint8_t scale,
                                               DateClock& out) {
  switch (content) {
    case Content::DateTime:
      if (n == 8) {
        // Signed days from 1900-01-01, then 1/300-second ticks since midnight.
        // The server rounds ticks to whole milliseconds this way, so 1 -> 3,
        // 2 -> 7 and 299 -> 997, never carrying into the next second.
        const auto days = loadLittleEndian<int32_t>(p);
        const auto ticks = loadLittleEndian<uint32_t>(p + 4);
        const auto milliseconds = static_cast<uint32_t>(ticks % 300 / 0.3 + 0.5);
        out = dayAndClock(kDaysTo1900 + days, ticks / 300, milliseconds * 1'000'000);
        return true;
      }
      if (n != 4) return false;
      // smalldatetime: days from 1900-01-01, then minutes since midnight.
      out = dayAndClock(kDaysTo1900 + loadLittleEndian<uint16_t>(p), uint64_t{loadLittleEndian<uint16_t>(p + 2)} * 60,
                        0);
      return true;
    case Content::Date:
      if (n != 3) return false;
      out = DateClock{p[0] | int64_t{p[1]} << 8 | int64_t{p[2]} << 16, 0, 0, 0};
      return true;
    case Content::Time: return timeAndDays(p, n, false, scale, out);
    case Content::DateTime2: return n >= 3 && timeAndDays(p, n - 3, true, scale, out);
    case Content::DateTimeOffset: {
      if (n < 5 || !timeAndDays(p, n - 5, true, scale, out)) return false;
      const auto minutes = loadLittleEndian<int16_t>(p + n - 2);
      if (minutes < -kMaxOffsetMinutes || minutes > kMaxOffsetMinutes) return false;
      out.offsetMinutes = minutes;
      return true;
    }
    default: return false;
  }
}

}  // namespace content

namespace content {

template <class To>
[[gnu::always_inline]] inline typename To::Out integerAs(const uint8_t* p, size_t n, To& to) {
  switch (n) {
    case 1: return to.integer(p[0]);  // tinyint is unsigned
    case 2: return to.integer(loadLittleEndian<int16_t>(p));
    case 4: return to.integer(loadLittleEndian<int32_t>(p));
    case 8: return to.integer(loadLittleEndian<int64_t>(p));
    default: return to.malformed();
  }
}

// A real in the fixed-length form is a single; in the nullable form (and in
// a sql_variant) the same 4 bytes are widened to a float.
template <class To>
[[gnu::always_inline]] inline typename To::Out floatAs(bool single, const uint8_t* p, size_t n, To& to) {
  if (n == 4) {
    const auto v = loadLittleEndian<float>(p);
    return single ? to.single(v) : to.floating(v);
  }
  if (n != 8) return to.malformed();
  return to.floating(loadLittleEndian<double>(p));
}

// money is sent as two little-endian 32-bit halves, the high half first;
// smallmoney as one. Both count 10^-4 units.
template <class To>
[[gnu::always_inline]] inline typename To::Out moneyAs(const uint8_t* p, size_t n, To& to) {
  int64_t count = 0;
  if (n == 8) {
    count = static_cast<int64_t>(uint64_t{loadLittleEndian<uint32_t>(p)} << 32 | loadLittleEndian<uint32_t>(p + 4));
  } else if (n == 4) {
    count = loadLittleEndian<int32_t>(p);
  } else {
    return to.malformed();
  }
  const uint64_t magnitude = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  return to.scaled(count < 0, magnitude, 4);
}

// A decimal wider than 64 bits, as text. Out of line: its text buffer would
// give every caller a stack frame and a stack guard, which the narrow
// decimals, nearly all of them, do not need. `to` is a copy for the same
// reason.
template <class To>
[[gnu::noinline]] typename To::Out wideDecimalAs(const uint8_t* p, size_t n, uint8_t scale, To to) {
  char text[kMaxDecimalText];
  return to.decimalText(wideDecimalText(p, n, scale, text));
}

// A sign byte (0: negative) and a little-endian magnitude of one to four
// 32-bit words.
template <class To>
[[gnu::always_inline]] inline typename To::Out decimalAs(const uint8_t* p, size_t n, uint8_t scale, To& to) {
  // Precisions 10 to 19 (amounts, the default 18) first.
  if (n == 9) return to.scaled(p[0] == 0, loadLittleEndian<uint64_t>(p + 1), scale);
  if (n == 5) return to.scaled(p[0] == 0, loadLittleEndian<uint32_t>(p + 1), scale);
  if (n != 13 && n != 17) return to.malformed();
  return wideDecimalAs(p, n, scale, to);
}

template <class To>
[[gnu::always_inline]] inline typename To::Out dateClockAs(Content content, const uint8_t* p, size_t n,
                                                           uint8_t scale, To& to) {
  DateClock value;
  if (!dateClockOf(content, p, n, scale, value)) return to.malformed();
  return to.dateClock(value);
}

}  // namespace content

// Decodes the n content bytes at p of a value of the given content and hands
// them to `to`. `content` is the column's: callers that pass it as a
// constant leave only its own case of the switch.
template <class To>
[[gnu::always_inline]] inline typename To::Out decodeContentAs(Content content, const ColumnTypeInfo& type,
                                                               const uint8_t* p, size_t n, To& to) {
  switch (content) {
    case Content::Null: return to.null();
    case Content::Integer: return content::integerAs(p, n, to);
    case Content::Boolean: return n == 1 ? to.boolean(p[0] != 0) : to.malformed();
    case Content::Single: return content::floatAs(true, p, n, to);
    case Content::Float: return content::floatAs(false, p, n, to);
    case Content::Money: return content::moneyAs(p, n, to);
    case Content::DateTime:
    case Content::Date:
    case Content::Time:
    case Content::DateTime2:
    case Content::DateTimeOffset: return content::dateClockAs(content, p, n, type.scale, to);
    case Content::Decimal: return content::decimalAs(p, n, type.scale, to);
    // A GUID is kept in wire order: the first three groups little-endian,
    // the rest as written.
    case Content::Guid: return n == 16 ? to.bytes(p, n) : to.malformed();
    case Content::Bytes: return to.bytes(p, n);
    case Content::CodePageText: return to.codePageText(p, n, type.codePage);
    case Content::Utf16Text: return n % 2 == 0 ? to.utf16(p, n / 2) : to.malformed();
  }
  return to.malformed();
}

}  // namespace sqlserver
