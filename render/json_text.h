// JSON text rules shared by row objects and the error object.
//
// The writers below the string helper work on raw output space that the
// caller has already made room for (the row renderer reserves once per value
// instead of checking capacity per byte). Each states how much room it needs.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "render/digit_blocks.h"
#include "sqlserver/values/column_value.h"

namespace render {

// Appends text as a JSON string, quotes included, with the tool's escapes.
void appendJsonString(std::string& out, std::string_view text);

// Every escape is at most six bytes ("\u00XX", "\ufffd", "\u2028") and stands
// for at least one input byte, so a string needs at most this many bytes per
// input byte, plus its two quotation marks.
inline constexpr size_t kMaxEscapedBytesPerByte = 6;

// Escapes the characters of [in, end) that begin before `stop` (a character
// may run up to three bytes past `stop`, never past `end`), writing to `out`,
// which has room for kMaxEscapedBytesPerByte * (stop - in + 3) bytes.
// Returns where the scan stopped; `out` is advanced past the written bytes.
const char* escapeJsonText(char*& out, const char* in, const char* stop, const char* end);

// Longer texts are escaped in slices of this size, so that a huge text never
// needs room for its worst case at once.
inline constexpr size_t kEscapeSlice = 64 * 1024;

// escapeJsonText for a whole text of a few bytes, one character at a time:
// the same bytes, cheaper when most of them need escapes (a GUID's). `out`
// has room for kMaxEscapedBytesPerByte * (n + 3) bytes.
char* escapeShortJsonText(char* out, const char* text, size_t n);

// UTF-16LE text straight to its escaped JSON form: the same bytes as
// escapeJsonText gives for the text's UTF-8 form, with every stray surrogate as
// U+FFFD. Writes `units` code units from `in` to `out`, which has room for
// kMaxEscapedBytesPerUnit * units + kEscapeSlack bytes; returns the end of
// what was written. The widest form the CPU runs is chosen at start-up
// (render/utf16_forms.h lists them); the portable form does one unit at a
// time (and is what other CPUs run).
inline constexpr size_t kMaxEscapedBytesPerUnit = 6;
inline constexpr size_t kEscapeSlack = 16;
char* escapeUtf16Json(char* out, const unsigned char* in, size_t units);
char* escapeUtf16JsonPortable(char* out, const unsigned char* in, size_t units);

// A byte's escaped JSON form in a single-byte code page, padded so that it is
// stored with one eight-byte write.
struct ByteEscape {
  char text[7];
  uint8_t length;
};
// The escaped form of each byte of a single-byte code page, for
// escapeSingleByteText: what escapeJsonText writes for its UTF-8 form.
struct ByteEscapeTable {
  std::array<ByteEscape, 256> entries;
  // Bytes 0xA0 to 0xFF are U+00A0 to U+00FF (code page 1252 and Latin-1):
  // set by markLatin1UpperHalf, and then text is widened to UTF-8 in blocks.
  bool latin1UpperHalf = false;

  const ByteEscape& operator[](size_t byte) const { return entries[byte]; }
  ByteEscape& operator[](size_t byte) { return entries[byte]; }
};
// Sets latin1UpperHalf when the table's bytes 0xA0 to 0xFF say so; called
// once the table is filled.
void markLatin1UpperHalf(ByteEscapeTable& table);
// Writes n bytes of text in a single-byte code page whose bytes below 0x80
// are ASCII, each through `table`. `out` has room for 6 * n + kEscapeSlack
// bytes; returns the end of what was written.
char* escapeSingleByteText(char* out, const unsigned char* in, size_t n, const ByteEscapeTable& table);

// Every form of escapeSingleByteText for a Latin-1 upper half that this CPU
// runs, so that each can be held to the table's bytes.
struct SingleByteTextForm {
  const char* name;
  char* (*write)(char* out, const unsigned char* in, size_t n, const ByteEscapeTable& table);
};
std::vector<SingleByteTextForm> latin1TextFormsOnThisCpu();

// Room that writeJsonInteger, writeJsonSingle, writeJsonFloat,
// writeScaledJson and the time writers need at most. They store whole blocks
// of digits, so they may write past the end they return, within this room;
// the float writers also lay out their digits in its far end.
inline constexpr size_t kMaxScalarText = 80;

// writeJsonInteger for negatives and values of nine digits or more.
char* writeLongJsonInteger(char* out, int64_t value);

// Decimal, no leading zeros, "-" for negatives. Returns the end of the text.
// Inline for what ids and counts mostly are, up to eight digits: one or two
// four-digit texts of the table, the first cut to its digits.
inline char* writeJsonInteger(char* out, int64_t value) {
  if (static_cast<uint64_t>(value) >= 100'000'000) return writeLongJsonInteger(out, value);
  const auto v = static_cast<uint32_t>(value);
  const uint32_t high = v / 10000;
  const uint32_t first = high != 0 ? high : v;
  const int firstCount = 1 + (first >= 10) + (first >= 100) + (first >= 1000);
  std::memcpy(out, kFourDigitTexts.data() + 4 * first + 4 - firstCount, 4);
  if (high == 0) return out + firstCount;
  std::memcpy(out + firstCount, kFourDigitTexts.data() + 4 * (v - 10000 * high), 4);
  return out + firstCount + 4;
}

// Decimals of up to this scale fit a scalar's room in writeScaledJson: a
// sign, 20 digits, a point, leading zeros and quotes.
inline constexpr uint8_t kMaxScaledJsonScale = 38;

// magnitude * 10^-scale (scale <= kMaxScaledJsonScale) as the rule for bytes
// writes its scaled text: an integer when the scale is 0 and it fits, else a
// string. A negative zero has no sign. Returns the end of the text.
char* writeScaledJson(char* out, bool negative, uint64_t magnitude, int scale);

// "00" to "99", two bytes each.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of v (one "0" for 0) so that they end just before
// `end`, two at a time (in 32 bits once they fit); returns where they begin.
inline char* writeDigitsBefore(char* end, uint64_t v) {
  while (v > UINT32_MAX) {
    const uint64_t rest = v / 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (v - 100 * rest), 2);
    v = rest;
  }
  auto w = static_cast<uint32_t>(v);
  while (w >= 100) {
    const uint32_t rest = w / 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (w - 100 * rest), 2);
    w = rest;
  }
  if (w >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * w, 2);
    return end;
  }
  *--end = static_cast<char>('0' + w);
  return end;
}

// Shortest round-trip digits at the value's own width. Returns nullptr for a
// NaN or an infinity, which have no JSON form.
char* writeJsonSingle(char* out, float value);
char* writeJsonFloat(char* out, double value);

// RFC 3339 with trimmed nanoseconds at the value's own offset, as a JSON
// string. Returns nullptr when the year at that offset is outside 0..9999.
char* writeJsonTime(char* out, const sqlserver::TimeValue& time);

// Days from 0001-01-01 to 0000-01-01 and to 10000-01-01: four-digit years
// are all RFC 3339 can hold.
inline constexpr int64_t kFirstWritableDay = -366;
inline constexpr int64_t kPastLastWritableDay = 3652059;

// The whole text of a wall-clock date and time within the writable years
// (days from 0001-01-01 in [-366, 3652059), the clock in seconds below a
// day): the date, the clock, the trimmed fraction and the offset, quoted.
char* writeWallClock(char* out, int64_t days, uint32_t clock, uint32_t nanos, int32_t offsetSeconds);
// writeWallClock at offset 0, which every time type but datetimeoffset has:
// no offset to pass and test.
char* writeUtcWallClock(char* out, int64_t days, uint32_t clock, uint32_t nanos);
// writeJsonDateClock for a value with a non-zero offset.
char* writeZonedDateClock(char* out, const sqlserver::DateClock& value);

// A decoded date and clock (DateClock: UTC plus the offset for a
// datetimeoffset, local for the other types), in the same form as
// writeJsonTime gives for its instant. Returns nullptr when the year at its
// offset is outside 0..9999. Inline, so that the row's writer hands the
// decoded fields straight to the clock's writer.
inline char* writeJsonDateClock(char* out, const sqlserver::DateClock& value) {
  if (value.offsetMinutes != 0) [[unlikely]] return writeZonedDateClock(out, value);
  if (value.days < kFirstWritableDay || value.days >= kPastLastWritableDay) return nullptr;
  return writeUtcWallClock(out, value.days, value.seconds, value.nanoseconds);
}

// False for the values that have no JSON form: a single or float that is not
// a number or is infinite, and a time whose year at its own offset is outside
// 0..9999. The writers above return nullptr for exactly these.
bool timeHasJsonForm(const sqlserver::TimeValue& time);
inline bool hasJsonForm(const sqlserver::ColumnValue& value) {
  using sqlserver::ValueKind;
  switch (value.kind) {
    case ValueKind::Single:
      return std::isfinite(value.single);
    case ValueKind::Float:
      return std::isfinite(value.floating);
    case ValueKind::Time:
      return timeHasJsonForm(value.time);
    default:
      return true;
  }
}

}  // namespace render
