// One value's JSON text, from either of the two things that hold a decoded
// value: the content decoder's calls (JsonContent, the row program's
// consumer, which writes straight into the row's text) or a ColumnValue
// holder (writeHolderValue). Both give the same bytes for the same value.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "render/byte_text.h"
#include "render/json_text.h"
#include "sqlserver/text/codepage.h"
#include "sqlserver/values/column_value.h"

namespace render {

inline char* writeLiteral(char* out, const char (&text)[5]) {
  std::memcpy(out, text, 4);
  return out + 4;
}

inline char* writeBoolean(char* out, bool value) {
  if (value) return writeLiteral(out, "true");
  std::memcpy(out, "false", 5);
  return out + 5;
}

// escapeJsonText over a whole text. Out of line: escapeJsonText moves its
// output through a reference, which would give every writer of a short text
// a stack frame and a stack guard.
[[gnu::noinline]] inline char* escapeWholeJsonText(char* out, const char* text, size_t n) {
  escapeJsonText(out, text, text + n, text + n);
  return out;
}

// A text of UTF-8 as a JSON string, with room for its escaped form at `out`.
inline char* writeQuoted(char* out, const char* text, size_t n) {
  *out++ = '"';
  out = n <= 16 ? escapeShortJsonText(out, text, n) : escapeWholeJsonText(out, text, n);
  *out++ = '"';
  return out;
}

// writeBytesValue for bytes whose first one is a sign or a digit. Out of
// line: most bytes (a GUID's) never get here, and the common writers keep
// no registers for it.
[[gnu::noinline]] inline char* writeSignedDigitsValue(char* out, std::string_view bytes) {
  if (const auto integer = parseSignedDigits(bytes)) return writeJsonInteger(out, *integer);
  return writeQuoted(out, bytes.data(), bytes.size());
}

// Bytes are written as the integer they spell when they spell one (drivers
// deliver decimal, money and binary values this way, and the texts of the
// first two are numbers), else as a string.
inline char* writeBytesValue(char* out, const uint8_t* p, size_t n) {
  const std::string_view bytes(reinterpret_cast<const char*>(p), n);
  if (n > 0 && isSignOrDigit(p[0])) return writeSignedDigitsValue(out, bytes);
  return writeQuoted(out, bytes.data(), n);
}

// writeZonedDateClock for FlaggedJsonContent: `out` and *failed set when the
// year at its offset has no JSON form. Out of line, so that the common
// writers keep nothing across their calls.
[[gnu::noinline]] inline char* flaggedZonedDateClock(char* out, const sqlserver::DateClock& value, bool* failed) {
  char* end = writeZonedDateClock(out, value);
  if (end != nullptr) return end;
  *failed = true;
  return out;
}

// The row program's consumer of decoded content, handed each value's content
// by the client's row decoder (sqlserver/row_decoder.h): each call writes the value's JSON text
// at `out`, which has room for a scalar or for the escaped form of the
// value's bytes, and returns its end. A value that is malformed or has no
// JSON form (a float that is not a number, a time whose year is outside
// 0..9999) is not written: it leaves the row to the holders, which give the
// same text or the failure text.
//
// kFlagged false: such a value returns nullptr, and one without a JSON form
// also sets lacksJsonForm. kFlagged true (the located rows' write pass, which
// tests the row once rather than each value): it sets *failed and returns
// `out`, so that the values after it are written, within their own room, and
// the row then dropped.
template <bool kFlagged>
struct BasicJsonContent {
  using Out = char*;
  char* out;
  // The escaped form of each byte of the column's single-byte code page, or
  // null for a column whose bytes pass through as they are.
  const ByteEscapeTable* page;
  bool* failed = nullptr;  // kFlagged: the row's flag
  bool lacksJsonForm = false;

  // For a value not written: it has no JSON form (rather than being
  // malformed).
  bool declined() const { return lacksJsonForm; }
  char* malformed() {
    if constexpr (kFlagged) {
      *failed = true;
      return out;
    } else {
      return nullptr;
    }
  }
  char* noJsonForm() {
    lacksJsonForm = true;
    return malformed();
  }
  char* null() { return writeLiteral(out, "null"); }
  char* integer(int64_t v) { return writeJsonInteger(out, v); }
  // Flagged, the writers below are called only for a value they write, so
  // that their text's end is returned as it comes (no register is kept
  // across the call for a test after it).
  char* single(float v) {
    if constexpr (kFlagged) {
      return std::isfinite(v) ? writeJsonSingle(out, v) : noJsonForm();
    } else {
      char* end = writeJsonSingle(out, v);
      return end != nullptr ? end : noJsonForm();
    }
  }
  char* floating(double v) {
    if constexpr (kFlagged) {
      return std::isfinite(v) ? writeJsonFloat(out, v) : noJsonForm();
    } else {
      char* end = writeJsonFloat(out, v);
      return end != nullptr ? end : noJsonForm();
    }
  }
  char* boolean(bool v) { return writeBoolean(out, v); }
  // The scale is at most kMaxScaledJsonScale: a column of a larger one goes
  // through the holders (RowProgram).
  char* scaled(bool negative, uint64_t magnitude, uint8_t scale) {
    return writeScaledJson(out, negative, magnitude, scale);
  }
  char* decimalText(std::string_view text) {
    return writeBytesValue(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  char* dateClock(const sqlserver::DateClock& v) {
    if constexpr (kFlagged) {
      if (v.offsetMinutes != 0) [[unlikely]]
        return flaggedZonedDateClock(out, v, failed);
      if (v.days < kFirstWritableDay || v.days >= kPastLastWritableDay) return noJsonForm();
      return writeUtcWallClock(out, v.days, v.seconds, v.nanoseconds);
    } else {
      char* end = writeJsonDateClock(out, v);
      return end != nullptr ? end : noJsonForm();
    }
  }
  char* bytes(const uint8_t* p, size_t n) { return writeBytesValue(out, p, n); }
  char* codePageText(const uint8_t* p, size_t n, const sqlserver::CodePage* codePage) {
    if (page != nullptr) {
      char* at = out;
      *at++ = '"';
      at = escapeSingleByteText(at, p, n, *page);
      *at++ = '"';
      return at;
    }
    // Any other code page than a single-byte one is the holders' to decode.
    if (codePage != nullptr) return malformed();
    return writeQuoted(out, reinterpret_cast<const char*>(p), n);
  }
  char* utf16(const uint8_t* p, size_t units) {
    char* at = out;
    *at++ = '"';
    at = escapeUtf16Json(at, p, units);
    *at++ = '"';
    return at;
  }
};

using JsonContent = BasicJsonContent<false>;
using FlaggedJsonContent = BasicJsonContent<true>;

// Writes a value that has a JSON form (hasJsonForm) at `at`, which has room
// for a scalar (kMaxScalarText) or for the escaped form of its text, quotes
// included. Returns the end of what was written.
char* writeHolderValue(char* at, const sqlserver::ColumnValue& value);

}  // namespace render
