// Well-formed UTF-8, as the Unicode standard's table of byte sequences has
// it: no overlong forms, no encoded surrogates, nothing above U+10FFFF. The
// JSON writer, the wire encoder and the message quoting all judge bytes by it.
#pragma once

#include <cstddef>

namespace sqlserver {

// Length of the well-formed sequence at `in` (1 to 4), with its code point, or
// 0 when none starts there. Never reads past `available` bytes.
inline size_t decodeUtf8(const unsigned char* in, size_t available, char32_t& codePoint) {
  auto within = [&](size_t i, unsigned char low, unsigned char high) {
    return i < available && in[i] >= low && in[i] <= high;
  };
  if (available == 0) return 0;
  const unsigned char lead = in[0];
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (!within(1, 0x80, 0xBF)) return 0;
    codePoint = (char32_t(lead & 0x1F) << 6) | (in[1] & 0x3F);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    if (!within(1, low, high) || !within(2, 0x80, 0xBF)) return 0;
    codePoint = (char32_t(lead & 0x0F) << 12) | (char32_t(in[1] & 0x3F) << 6) | (in[2] & 0x3F);
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (!within(1, low, high) || !within(2, 0x80, 0xBF) || !within(3, 0x80, 0xBF)) return 0;
    codePoint = (char32_t(lead & 0x07) << 18) | (char32_t(in[1] & 0x3F) << 12) |
                (char32_t(in[2] & 0x3F) << 6) | (in[3] & 0x3F);
    return 4;
  }
  return 0;
}

// Writes the UTF-8 form of a code point (at most U+10FFFF) at `out`, which
// has room for four bytes; returns the position after it.
inline char* encodeUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out = char(c);
    return out + 1;
  }
  if (c < 0x800) {
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    return out + 2;
  }
  if (c < 0x10000) {
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return out + 3;
  }
  out[0] = char(0xF0 | (c >> 18));
  out[1] = char(0x80 | ((c >> 12) & 0x3F));
  out[2] = char(0x80 | ((c >> 6) & 0x3F));
  out[3] = char(0x80 | (c & 0x3F));
  return out + 4;
}

// The Unicode White_Space property.
inline bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace sqlserver
