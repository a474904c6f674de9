// JSON strings: quotation marks, the short escapes, the escapes that keep the
// text safe inside HTML and JavaScript, and one U+FFFD per byte that does not
// begin well-formed UTF-8.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/json_text.h"
#include "sqlserver/text/utf8.h"

namespace render {
namespace {

// How an ASCII byte is written: as itself or as its escape, padded to eight
// bytes so that either is stored with one unaligned write.
struct AsciiEscape {
  char text[7];
  uint8_t length;
};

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

constexpr std::array<AsciiEscape, 128> kAsciiEscapes = makeAsciiEscapes();
static_assert(sizeof(AsciiEscape) == 8);

char* writeUnicodeEscape(char* out, const char (&hex)[5]) {
  *out++ = '\\';
  *out++ = 'u';
  std::memcpy(out, hex, 4);
  return out + 4;
}

// One character of 0x80 or above that is not a two-byte one; returns the
// position after it.
[[gnu::noinline]] const unsigned char* escapeMultiByte(char*& out, const unsigned char* in,
                                                       const unsigned char* end) {
  char32_t codePoint;
  const size_t length = sqlserver::decodeUtf8(in, static_cast<size_t>(end - in), codePoint);
  if (length == 0) {
    out = writeUnicodeEscape(out, "fffd");
    return in + 1;
  }
  // U+2028 and U+2029 end a line in JavaScript source.
  if (codePoint == 0x2028 || codePoint == 0x2029) {
    out = writeUnicodeEscape(out, codePoint == 0x2028 ? "2028" : "2029");
    return in + 3;
  }
  std::memcpy(out, in, length);
  out += length;
  return in + length;
}

#if defined(__SSE2__)
// One bit per byte that needs a look of its own: controls, '"', '\\', '<',
// '>', '&', and every byte of 0x80 and above (checked as UTF-8 one character
// at a time). As signed bytes, controls and 0x80 and above are below 0x20.
inline unsigned specialBytes(__m128i bytes) {
  __m128i special = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}

// Copies 16 bytes and answers how many of them, from the first on, need no
// escape (16 when none does).
inline unsigned copyPlainBlock(char* out, const unsigned char* in) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  const unsigned mask = specialBytes(bytes);
  return mask == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(mask));
}

// For the last 8 to 15 bytes, the common length of a name or a code: looks at
// the first and the last eight (overlapping) and, when none needs an escape,
// copies all n and answers true.
inline bool copyPlainTail(char* out, const unsigned char* in, size_t n) {
  const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + n - 8)));
  if (specialBytes(bytes) != 0) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 8), _mm_srli_si128(bytes, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  return true;
}
#endif

// One character from `in`, which is before the end; returns the position after it.
inline const unsigned char* escapeOne(char*& o, const unsigned char* in, const unsigned char* end) {
  const unsigned char c = *in;
  if (c < 0x80) {
    const AsciiEscape& escape = kAsciiEscapes[c];
    std::memcpy(o, &escape, sizeof escape);
    o += escape.length;
    return in + 1;
  }
  // Two-byte characters (Latin, Greek, Cyrillic...) are the common case.
  if (c >= 0xC2 && c <= 0xDF && end - in >= 2 && (in[1] & 0xC0) == 0x80) {
    std::memcpy(o, in, 2);
    o += 2;
    return in + 2;
  }
  // A byte that cannot begin a character (or a two-byte lead without its
  // second byte) needs no decoding to be known as one.
  if (c < 0xE0 || c > 0xF4) {
    o = writeUnicodeEscape(o, "fffd");
    return in + 1;
  }
  return escapeMultiByte(o, in, end);
}

// One UTF-16 code unit, or a surrogate pair, at `in` (before `end`); returns
// the position after it. The same bytes as decoding to UTF-8 and escaping.
inline const unsigned char* escapeUnit(char*& o, const unsigned char* in, const unsigned char* end) {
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
    uint32_t codePoint = 0xFFFD;
    const unsigned char* next = in + 2;
    if (unit <= 0xDBFF && end - next >= 2) {
      const uint32_t low = next[0] | uint32_t{next[1]} << 8;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        next += 2;
      }
    }
    if (codePoint == 0xFFFD) {
      std::memcpy(o, "\xEF\xBF\xBD", 3);
      o += 3;
      return next;
    }
    o[0] = static_cast<char>(0xF0 | codePoint >> 18);
    o[1] = static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
    o[2] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    o[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    o += 4;
    return next;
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
// How a byte is written when its neighbours do not matter: ASCII as in
// kAsciiEscapes, and 0x80 and above as U+FFFD, which every such byte is
// unless it begins a well-formed character.
constexpr std::array<AsciiEscape, 256> makeLoneByteEscapes() {
  std::array<AsciiEscape, 256> table{};
  for (int c = 0; c < 0x80; ++c) table[c] = kAsciiEscapes[c];
  for (int c = 0x80; c < 0x100; ++c) table[c] = {{'\\', 'u', 'f', 'f', 'f', 'd'}, 6};
  return table;
}

constexpr std::array<AsciiEscape, 256> kLoneByteEscapes = makeLoneByteEscapes();

// Sixteen bytes that are seldom text (a GUID's): the few that may begin a
// character of two or more bytes (a lead from 0xC2 to 0xF4 followed by a
// continuation byte) are found all at once and taken by escapeOne; every
// other byte is written through the table without a branch on its value.
char* escapeSixteenBytes(char* out, const unsigned char* in) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i fromLead = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xC2)));
  const __m128i lead = _mm_cmpeq_epi8(_mm_min_epu8(fromLead, _mm_set1_epi8(0xF4 - 0xC2)), fromLead);
  const __m128i next = _mm_srli_si128(bytes, 1);  // the byte after each; none after the last
  const __m128i continued = _mm_cmpeq_epi8(_mm_and_si128(next, _mm_set1_epi8(static_cast<char>(0xC0))),
                                           _mm_set1_epi8(static_cast<char>(0x80)));
  // One bit past the last byte, so that the scan for the next character stops there.
  auto characters = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(lead, continued))) | 1u << 16;
  const unsigned char* p = in;
  for (;;) {
    const unsigned char* const stop = in + __builtin_ctz(characters);
    for (; p < stop; ++p) {
      const AsciiEscape& escape = kLoneByteEscapes[*p];
      std::memcpy(out, &escape, sizeof escape);
      out += escape.length;
    }
    if (stop == in + 16) return out;
    char* at = out;
    p = escapeOne(at, p, in + 16);
    out = at;
    characters &= ~0u << (p - in);  // a lead inside the character just written is not one
  }
}
#endif

}  // namespace

char* escapeShortJsonText(char* out, const char* text, size_t n) {
  auto in = reinterpret_cast<const unsigned char*>(text);
#if defined(__SSE2__)
  if (n == 16) return escapeSixteenBytes(out, in);
#endif
  const auto end = in + n;
  while (in < end) {
    if (*in < 0x80) {
      const AsciiEscape& escape = kAsciiEscapes[*in++];
      std::memcpy(out, &escape, sizeof escape);
      out += escape.length;
      continue;
    }
    // A copy of the position for the rest, whose address the out-of-line
    // decoder takes: `out` itself stays in a register.
    char* at = out;
    in = escapeOne(at, in, end);
    out = at;
  }
  return out;
}

char* escapeUtf16JsonPortable(char* out, const unsigned char* in, size_t units) {
  const unsigned char* end = in + 2 * units;
  while (in < end) in = escapeUnit(out, in, end);
  return out;
}

char* escapeUtf16Json(char* out, const unsigned char* in, size_t units) {
#if defined(__SSE2__)
  const unsigned char* end = in + 2 * units;
  // Sixteen units narrowed to bytes (saturating, so anything above 0xFF
  // becomes 0xFF and counts as special); the plain ASCII ones from the first
  // on are kept, and the first unit that needs a look is taken on its own.
  while (end - in >= 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i bytes = _mm_packus_epi16(low, high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    const unsigned mask = specialBytes(bytes);
    const unsigned plain = mask == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(mask));
    out += plain;
    in += 2 * plain;
    if (plain < 16) in = escapeUnit(out, in, end);
  }
  // The last 8 to 15 units, the common length of a name: the first eight and
  // the last eight (overlapping) narrowed together.
  if (end - in >= 16) {
    const size_t left = static_cast<size_t>(end - in) / 2;
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    const __m128i bytes = _mm_packus_epi16(first, last);
    if (specialBytes(bytes) == 0) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + left - 8), _mm_srli_si128(bytes, 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
      return out + left;
    }
  }
  while (in < end) in = escapeUnit(out, in, end);
  return out;
#else
  return escapeUtf16JsonPortable(out, in, units);
#endif
}

char* escapeSingleByteText(char* out, const unsigned char* in, size_t n, const ByteEscapeTable& table) {
  const unsigned char* end = in + n;
#if defined(__SSE2__)
  while (end - in >= 16) {
    const unsigned plain = copyPlainBlock(out, in);
    in += plain;
    out += plain;
    if (plain < 16) {
      std::memcpy(out, &table[*in], sizeof(ByteEscape));
      out += table[*in++].length;
    }
  }
#endif
  for (; in < end; ++in) {
    std::memcpy(out, &table[*in], sizeof(ByteEscape));
    out += table[*in].length;
  }
  return out;
}

// Every escape is written as an eight-byte store and a block as a sixteen-byte
// one; both stay inside the room promised for the bytes consumed so far plus
// the three bytes of slack the caller reserves.
const char* escapeJsonText(char*& out, const char* text, const char* stop, const char* textEnd) {
  auto in = reinterpret_cast<const unsigned char*>(text);
  const auto limit = reinterpret_cast<const unsigned char*>(stop);
  const auto end = reinterpret_cast<const unsigned char*>(textEnd);
  char* o = out;
#if defined(__SSE2__)
  // Plain runs go sixteen bytes at a time; a byte that needs a look stops a
  // run and is taken on its own.
  while (limit - in >= 16) {
    const unsigned plain = copyPlainBlock(o, in);
    in += plain;
    o += plain;
    if (plain < 16) in = escapeOne(o, in, end);
  }
  if (limit - in >= 8 && copyPlainTail(o, in, static_cast<size_t>(limit - in))) {
    out = o + (limit - in);
    return stop;
  }
#endif
  while (in < limit) in = escapeOne(o, in, end);
  out = o;
  return reinterpret_cast<const char*>(in);
}

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* in = text.data();
  const char* end = in + text.size();
  while (in < end) {
    const char* stop = in + std::min(static_cast<size_t>(end - in), kEscapeSlice);
    const size_t start = out.size();
    out.resize(start + kMaxEscapedBytesPerByte * (static_cast<size_t>(stop - in) + 3));
    char* cursor = out.data() + start;
    in = escapeJsonText(cursor, in, stop, end);
    out.resize(static_cast<size_t>(cursor - out.data()));
  }
  out.push_back('"');
}

}  // namespace render
