// JSON text rules shared by row objects and the error object.
//
// The writers below the string helper work on raw output space that the
// caller has already made room for (the row renderer reserves once per value
// instead of checking capacity per byte). Each states how much room it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Room that writeJsonInteger, writeJsonSingle, writeJsonFloat and
// writeJsonTime need at most.
inline constexpr size_t kMaxScalarText = 64;

// Decimal, no leading zeros, "-" for negatives. Returns the end of the text.
char* writeJsonInteger(char* out, int64_t value);

// Shortest round-trip digits at the value's own width. Returns nullptr for a
// NaN or an infinity, which have no JSON form.
char* writeJsonSingle(char* out, float value);
char* writeJsonFloat(char* out, double value);

// RFC 3339 with trimmed nanoseconds at the value's own offset, as a JSON
// string. Returns nullptr when the year at that offset is outside 0..9999.
char* writeJsonTime(char* out, const sqlserver::TimeValue& time);

}  // namespace render
