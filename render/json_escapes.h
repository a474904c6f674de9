// The escapes every JSON string writer shares: each ASCII byte's written
// form, and one UTF-16 code unit (or surrogate pair) written on its own.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace render::escapes {

// How an ASCII byte is written: as itself or as its escape, padded to eight
// bytes so that either is stored with one unaligned write.
struct AsciiEscape {
  char text[7];
  uint8_t length;
};
static_assert(sizeof(AsciiEscape) == 8);

constexpr AsciiEscape hexEscape(int c) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  return {{'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF], 0}, 6};
}

constexpr std::array<AsciiEscape, 128> makeAsciiEscapes() {
  std::array<AsciiEscape, 128> table{};
  for (int c = 0; c < 0x80; ++c) table[c] = {{static_cast<char>(c)}, 1};
  for (int c = 0; c < 0x20; ++c) table[c] = hexEscape(c);
  table['\n'] = {{'\\', 'n'}, 2};
  table['\r'] = {{'\\', 'r'}, 2};
  table['\t'] = {{'\\', 't'}, 2};
  table['"'] = {{'\\', '"'}, 2};
  table['\\'] = {{'\\', '\\'}, 2};
  // Kept out of the text so a document pasted into HTML or a script stays inert.
  table['<'] = hexEscape('<');
  table['>'] = hexEscape('>');
  table['&'] = hexEscape('&');
  return table;
}

inline constexpr std::array<AsciiEscape, 128> kAsciiEscapes = makeAsciiEscapes();

inline char* writeUnicodeEscape(char* out, const char (&hex)[5]) {
  *out++ = '\\';
  *out++ = 'u';
  std::memcpy(out, hex, 4);
  return out + 4;
}

// Where a writer stopped: the end of what it wrote, and of what it read.
struct Written {
  char* out;
  const unsigned char* in;
};

// A surrogate at `in` (before `end`): the character of a well-formed pair,
// else U+FFFD for the lone unit. Answers by value, so that the caller's
// position stays in a register.
[[gnu::noinline]] inline Written escapeSurrogate(char* o, uint32_t unit, const unsigned char* in,
                                                 const unsigned char* end) {
  const unsigned char* next = in + 2;
  if (unit <= 0xDBFF && end - next >= 2) {
    const uint32_t low = next[0] | uint32_t{next[1]} << 8;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      const uint32_t codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      o[0] = static_cast<char>(0xF0 | codePoint >> 18);
      o[1] = static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
      o[2] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
      o[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
      return {o + 4, next + 2};
    }
  }
  std::memcpy(o, "\xEF\xBF\xBD", 3);
  return {o + 3, next};
}

// One UTF-16 code unit, or a surrogate pair, at `in` (before `end`); returns
// the position after it. The same bytes as decoding to UTF-8 and escaping.
// Inlined so that the caller's position stays in a register.
[[gnu::always_inline]] inline const unsigned char* escapeUnit(char*& o, const unsigned char* in, const unsigned char* end) {
  const uint32_t unit = in[0] | uint32_t{in[1]} << 8;
  if (unit < 0x80) {
    std::memcpy(o, &kAsciiEscapes[unit], sizeof(AsciiEscape));
    o += kAsciiEscapes[unit].length;
    return in + 2;
  }
  if (unit < 0x800) {
    o[0] = static_cast<char>(0xC0 | unit >> 6);
    o[1] = static_cast<char>(0x80 | (unit & 0x3F));
    o += 2;
    return in + 2;
  }
  if (unit >= 0xD800 && unit <= 0xDFFF) {
    const Written written = escapeSurrogate(o, unit, in, end);
    o = written.out;
    return written.in;
  }
  // U+2028 and U+2029 end a line in JavaScript source.
  if (unit == 0x2028 || unit == 0x2029) {
    o = writeUnicodeEscape(o, unit == 0x2028 ? "2028" : "2029");
    return in + 2;
  }
  o[0] = static_cast<char>(0xE0 | unit >> 12);
  o[1] = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
  o[2] = static_cast<char>(0x80 | (unit & 0x3F));
  o += 3;
  return in + 2;
}

#if defined(__SSE2__)
// One bit per byte that needs a look of its own: controls, '"', '\\', '<',
// '>', '&', and every byte of 0x80 and above. As signed bytes, controls and
// 0x80 and above are below 0x20; '"' and '&' are the bytes that OR 4 makes
// 0x26, '<' and '>' those that OR 2 makes 0x3E.
inline unsigned specialBytes(__m128i bytes) {
  __m128i special = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(4)), _mm_set1_epi8(0x26)));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(2)), _mm_set1_epi8(0x3E)));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

}  // namespace render::escapes
