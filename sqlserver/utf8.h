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

// The Unicode White_Space property.
inline bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace sqlserver
