// Well-formed UTF-8, as the Unicode standard's table of byte sequences has
// it: no overlong forms, no encoded surrogates, nothing above U+10FFFF. The
// JSON writer, the wire encoder and the message quoting all judge bytes by it.
#pragma once

#include <cstddef>
#include <string>

namespace sqlserver {

namespace utf8_detail {

// Whether byte i of the sequence is there and within [low, high].
inline bool byteWithin(const unsigned char* in, size_t available, size_t i, unsigned char low, unsigned char high) {
  return i < available && in[i] >= low && in[i] <= high;
}

// A three-byte sequence led by 0xE0-0xEF: E0 has no overlong second byte
// below A0, ED none above 9F (the surrogates).
inline size_t decodeThree(const unsigned char* in, size_t available, char32_t& codePoint) {
  const unsigned char lead = in[0];
  const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
  if (!byteWithin(in, available, 1, low, high) || !byteWithin(in, available, 2, 0x80, 0xBF)) return 0;
  codePoint = (char32_t(lead & 0x0F) << 12) | (char32_t(in[1] & 0x3F) << 6) | (in[2] & 0x3F);
  return 3;
}

// A four-byte sequence led by 0xF0-0xF4: F0 has no overlong second byte
// below 90, F4 none above 8F (past U+10FFFF).
inline size_t decodeFour(const unsigned char* in, size_t available, char32_t& codePoint) {
  const unsigned char lead = in[0];
  const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
  if (!byteWithin(in, available, 1, low, high) || !byteWithin(in, available, 2, 0x80, 0xBF) ||
      !byteWithin(in, available, 3, 0x80, 0xBF))
    return 0;
  codePoint = (char32_t(lead & 0x07) << 18) | (char32_t(in[1] & 0x3F) << 12) | (char32_t(in[2] & 0x3F) << 6) |
              (in[3] & 0x3F);
  return 4;
}

}  // namespace utf8_detail

// Length of the well-formed sequence at `in` (1 to 4), with its code point, or
// 0 when none starts there. Never reads past `available` bytes.
inline size_t decodeUtf8(const unsigned char* in, size_t available, char32_t& codePoint) {
  if (available == 0) return 0;
  const unsigned char lead = in[0];
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (!utf8_detail::byteWithin(in, available, 1, 0x80, 0xBF)) return 0;
    codePoint = (char32_t(lead & 0x1F) << 6) | (in[1] & 0x3F);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) return utf8_detail::decodeThree(in, available, codePoint);
  if (lead >= 0xF0 && lead <= 0xF4) return utf8_detail::decodeFour(in, available, codePoint);
  return 0;
}

// Writes the UTF-8 form of a code point (at most U+10FFFF) at `out`, which
// has room for four bytes; returns the position after it.
constexpr char* encodeUtf8(char* out, char32_t c) {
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

// Appends the UTF-8 form of a code point (at most U+10FFFF).
inline void appendUtf8(char32_t c, std::string& out) {
  char bytes[4];
  out.append(bytes, encodeUtf8(bytes, c));
}

// The Unicode White_Space property.
inline bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace sqlserver
