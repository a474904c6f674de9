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
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "render/json_escapes.h"
#include "render/json_text.h"
#include "sqlserver/text/utf8.h"

namespace render {
namespace {

using escapes::AsciiEscape;
using escapes::kAsciiEscapes;
using escapes::writeUnicodeEscape;
#if defined(__SSE2__)
using escapes::specialBytes;
#endif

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

// Sixteen bytes none of which begins a character of two or more bytes, in
// straight-line code: a loop's count and test would cost more than a table
// write does.
inline char* writeSixteenLoneBytes(char* out, const unsigned char* in) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    const AsciiEscape& escape = kLoneByteEscapes[in[i]];
    std::memcpy(out, &escape, sizeof escape);
    out += escape.length;
  }
  return out;
}

char* escapeSixteenBytesWithCharacters(char* out, const unsigned char* in, unsigned characters);

// kLoneByteEscapes, then (from 256 on) each byte written as itself: the
// bytes of a well-formed two-byte character.
constexpr std::array<AsciiEscape, 512> makeIndexedEscapes() {
  std::array<AsciiEscape, 512> table{};
  for (int c = 0; c < 0x100; ++c) {
    table[c] = kLoneByteEscapes[c];
    table[0x100 + c] = c < 0x80 ? kAsciiEscapes[c] : AsciiEscape{{static_cast<char>(c)}, 1};
  }
  return table;
}

constexpr std::array<AsciiEscape, 512> kIndexedEscapes = makeIndexedEscapes();

// Sixteen bytes whose only characters of two or more bytes are two-byte
// ones (`twoByte`: a bit for each lead): two-byte leads and continuation
// bytes never overlap, so each byte is known as raw or lone at once, and the
// sixteen are written in straight-line code through kIndexedEscapes.
inline char* writeSixteenBytesWithPairs(char* out, __m128i bytes, __m128i twoByte) {
  const __m128i raw = _mm_and_si128(_mm_or_si128(twoByte, _mm_slli_si128(twoByte, 1)), _mm_set1_epi8(1));
  alignas(16) uint16_t index[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_unpacklo_epi8(bytes, raw));
  _mm_store_si128(reinterpret_cast<__m128i*>(index + 8), _mm_unpackhi_epi8(bytes, raw));
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    const AsciiEscape& escape = kIndexedEscapes[index[i]];
    std::memcpy(out, &escape, sizeof escape);
    out += escape.length;
  }
  return out;
}

// One bit for each byte from 0xE0 on whose second or (from 0xF0 on) third
// byte after it is not a continuation byte, or is past the last one.
inline unsigned shortLeads(__m128i bytes) {
  const __m128i continuation = _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xC0))),
                                              _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i three = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(static_cast<char>(0xE0))), bytes);
  const __m128i four = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(static_cast<char>(0xF0))), bytes);
  const __m128i secondShort = _mm_andnot_si128(_mm_srli_si128(continuation, 2), three);
  const __m128i thirdShort = _mm_andnot_si128(_mm_srli_si128(continuation, 3), four);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(secondShort, thirdShort)));
}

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
  if (characters == 1u << 16) return writeSixteenLoneBytes(out, in);
  const __m128i twoLead = _mm_cmpeq_epi8(_mm_min_epu8(fromLead, _mm_set1_epi8(0xDF - 0xC2)), fromLead);
  const __m128i twoByte = _mm_and_si128(twoLead, continued);
  const auto pairs = static_cast<unsigned>(_mm_movemask_epi8(twoByte));
  if ((characters & ~pairs) == 1u << 16) return writeSixteenBytesWithPairs(out, bytes, twoByte);
  // A three- or four-byte lead short of its continuations is a lone byte
  // (the decoder answers U+FFFD for it alone), and random bytes (a GUID's)
  // hold many such: those need no decoding either.
  characters &= ~shortLeads(bytes);
  if ((characters & ~pairs) == 1u << 16) return writeSixteenBytesWithPairs(out, bytes, twoByte);
  return escapeSixteenBytesWithCharacters(out, in, characters);
}

// The same with at least one character of two or more bytes among them
// (`characters`: a bit for each byte that may begin one, and bit 16). Kept
// out of line so that the common case above needs no stack frame.
[[gnu::noinline]] char* escapeSixteenBytesWithCharacters(char* out, const unsigned char* in, unsigned characters) {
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

namespace {

// escapeShortJsonText for any length but a GUID's.
[[gnu::noinline]] char* escapeFewBytes(char* out, const unsigned char* in, size_t n) {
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

}  // namespace

char* escapeShortJsonText(char* out, const char* text, size_t n) {
  auto in = reinterpret_cast<const unsigned char*>(text);
#if defined(__SSE2__)
  if (n == 16) return escapeSixteenBytes(out, in);
#endif
  return escapeFewBytes(out, in, n);
}

namespace {

inline char* writeByteEscape(char* out, unsigned char byte, const ByteEscapeTable& table) {
  std::memcpy(out, &table[byte], sizeof(ByteEscape));
  return out + table[byte].length;
}

#if defined(__SSE2__)
// The last 8 to 15 bytes of a text, copied into a block of their own so that
// they are read sixteen at a time: the plain run before each byte that needs
// its escape is copied whole, and each such byte written through the table.
inline char* escapeSingleByteTail(char* out, const unsigned char* in, const unsigned char* end,
                                  const ByteEscapeTable& table) {
  alignas(16) unsigned char block[32] = {};
  const auto left = static_cast<unsigned>(end - in);
  std::memcpy(block, in, 8);
  std::memcpy(block + left - 8, end - 8, 8);
  unsigned escaped = specialBytes(_mm_load_si128(reinterpret_cast<const __m128i*>(block))) & ((1u << left) - 1);
  const unsigned char* run = block;
  while (escaped != 0) {
    const unsigned char* at = block + __builtin_ctz(escaped);
    escaped &= escaped - 1;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(run)));
    out = writeByteEscape(out + (at - run), *at, table);
    run = at + 1;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(run)));
  return out + (block + left - run);
}
#endif

#if defined(__SSE2__)
// A block of sixteen bytes at `in` (already loaded and stored at `out`)
// with at least one that needs its escape (`escaped`): the plain run before
// each is copied from a copy of the block, so that the block is classified
// once however many escapes it holds. Returns the position after the last
// escaped byte; the plain bytes after it are left for the next block.
inline const unsigned char* escapeBlockRuns(char*& out, const unsigned char* in, __m128i bytes, unsigned escaped,
                                            const ByteEscapeTable& table) {
  alignas(16) unsigned char block[32];
  _mm_store_si128(reinterpret_cast<__m128i*>(block), bytes);
  _mm_store_si128(reinterpret_cast<__m128i*>(block + 16), _mm_setzero_si128());
  const unsigned char* run = block;
  char* o = out;
  do {
    const unsigned char* at = block + __builtin_ctz(escaped);
    escaped &= escaped - 1;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(run)));
    o = writeByteEscape(o + (at - run), *at, table);
    run = at + 1;
  } while (escaped != 0);
  out = o;
  return in + (run - block);
}
#endif

// The last bytes of a text, fewer than sixteen.
inline char* escapeLastBytes(char* out, const unsigned char* in, const unsigned char* end,
                             const ByteEscapeTable& table) {
#if defined(__SSE2__)
  // Fewer than eight go one at a time through the table: a block's copy and
  // its classification cost more than a few table writes.
  if (end - in >= 8) return escapeSingleByteTail(out, in, end, table);
#endif
  for (; in < end; ++in) out = writeByteEscape(out, *in, table);
  return out;
}

char* escapeSingleByteTextByTable(char* out, const unsigned char* in, size_t n, const ByteEscapeTable& table) {
  const unsigned char* end = in + n;
#if defined(__SSE2__)
  while (end - in >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    const unsigned escaped = specialBytes(bytes);
    if (escaped == 0) {
      in += 16;
      out += 16;
      continue;
    }
    in = escapeBlockRuns(out, in, bytes, escaped, table);
  }
#endif
  return escapeLastBytes(out, in, end, table);
}

#if defined(__x86_64__)
// The Latin-1 form needs a byte shuffle; POPCNT counts a block's wide bytes.
#define TDSJSON_LATIN1 __attribute__((target("ssse3,popcnt")))

// A shuffle's sixteen byte indexes (0x80: a zero byte).
struct Shuffle {
  alignas(16) uint8_t index[16];
};

// For eight bytes each widened to a pair (its UTF-8 form when 0xA0 or above,
// the byte itself first when ASCII): the shuffle that packs them together,
// keeping both bytes of each pair whose bit is set and the first of every
// other.
constexpr std::array<Shuffle, 256> makeLatin1Shuffles() {
  std::array<Shuffle, 256> table{};
  for (unsigned wide = 0; wide < 256; ++wide) {
    unsigned at = 0;
    for (uint8_t lane = 0; lane < 8; ++lane) {
      table[wide].index[at++] = static_cast<uint8_t>(2 * lane);
      if ((wide >> lane & 1) != 0) table[wide].index[at++] = static_cast<uint8_t>(2 * lane + 1);
    }
    while (at < 16) table[wide].index[at++] = 0x80;
  }
  return table;
}
constexpr std::array<Shuffle, 256> kLatin1Shuffles = makeLatin1Shuffles();

// The first UTF-8 byte of U+00A0 to U+00FF by the high four bits of the
// byte; zero for ASCII.
constexpr Shuffle kLeadBytes = {{0, 0, 0, 0, 0, 0, 0, 0, 0xC2, 0xC2, 0xC2, 0xC2, 0xC3, 0xC3, 0xC3, 0xC3}};

TDSJSON_LATIN1 inline __m128i loadShuffle(const Shuffle& shuffle) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle.index));
}

// Whether a block whose bytes needing a look are `escaped` is worth widening
// whole: no ASCII byte that needs an escape, no byte of 0x80 to 0x9F (no
// Latin-1 character in code page 1252; the table writes those), and at least
// three bytes of 0xA0 and above (fewer cost less one at a time through the
// table).
TDSJSON_LATIN1 inline bool widensWhole(__m128i bytes, unsigned escaped) {
  const auto wide = static_cast<unsigned>(_mm_movemask_epi8(bytes));
  const auto c1 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xA0)))));
  return ((escaped & ~wide) | c1) == 0 && __builtin_popcount(wide) >= 3;
}

// Sixteen bytes, each ASCII that needs no escape or 0xA0 and above: the
// ASCII as itself, the others as their two UTF-8 bytes. Stores 32 bytes at
// most; returns the end of the text.
TDSJSON_LATIN1 inline char* widenLatin1Block(char* out, __m128i bytes) {
  const auto wide = static_cast<unsigned>(_mm_movemask_epi8(bytes));
  const __m128i nibbles = _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F));
  const __m128i leads =
      _mm_max_epu8(_mm_min_epu8(bytes, _mm_set1_epi8(0x7F)), _mm_shuffle_epi8(loadShuffle(kLeadBytes), nibbles));
  // 0x80 | (byte & 0x3F): the byte itself for 0xA0 to 0xBF, bit 6 cleared above.
  const __m128i continuations = _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xBF)));
  const unsigned first = wide & 0xFF;
  const unsigned second = wide >> 8;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(_mm_unpacklo_epi8(leads, continuations), loadShuffle(kLatin1Shuffles[first])));
  out += 8 + __builtin_popcount(first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(_mm_unpackhi_epi8(leads, continuations), loadShuffle(kLatin1Shuffles[second])));
  return out + 8 + __builtin_popcount(second);
}

// escapeSingleByteText for a table whose bytes 0xA0 to 0xFF are Latin-1: a
// block dense with them is widened to UTF-8 at once instead of a byte at a
// time through the table; everything else as the table form does it.
TDSJSON_LATIN1 char* escapeLatin1TextSsse3(char* out, const unsigned char* in, size_t n,
                                           const ByteEscapeTable& table) {
  const unsigned char* end = in + n;
  while (end - in >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    const unsigned escaped = specialBytes(bytes);
    if (escaped == 0) {
      in += 16;
      out += 16;
    } else if (widensWhole(bytes, escaped)) {
      out = widenLatin1Block(out, bytes);
      in += 16;
    } else {
      in = escapeBlockRuns(out, in, bytes, escaped, table);
    }
  }
  return escapeLastBytes(out, in, end, table);
}
#endif

using SingleByteWriter = char* (*)(char*, const unsigned char*, size_t, const ByteEscapeTable&);

SingleByteWriter latin1Writer() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt")) return escapeLatin1TextSsse3;
#endif
  return escapeSingleByteTextByTable;
}

const SingleByteWriter kLatin1Writer = latin1Writer();

// A text shorter than a block, out of line so that the caller that picks a
// form saves no registers for it.
[[gnu::noinline]] char* escapeShortSingleByteText(char* out, const unsigned char* in, size_t n,
                                                  const ByteEscapeTable& table) {
  return escapeLastBytes(out, in, in + n, table);
}

}  // namespace

void markLatin1UpperHalf(ByteEscapeTable& table) {
  bool latin1 = true;
  for (unsigned b = 0xA0; b <= 0xFF; ++b) {
    const char utf8[2] = {static_cast<char>(0xC0 | b >> 6), static_cast<char>(0x80 | (b & 0x3F))};
    latin1 = latin1 && table[b].length == 2 && std::memcmp(table[b].text, utf8, 2) == 0;
  }
  table.latin1UpperHalf = latin1;
}

// Only a text of a block or more can hold a block worth widening.
char* escapeSingleByteText(char* out, const unsigned char* in, size_t n, const ByteEscapeTable& table) {
  if (n < 16) return escapeShortSingleByteText(out, in, n, table);
  return (table.latin1UpperHalf ? kLatin1Writer : escapeSingleByteTextByTable)(out, in, n, table);
}

std::vector<SingleByteTextForm> latin1TextFormsOnThisCpu() {
  std::vector<SingleByteTextForm> forms{{"table", escapeSingleByteTextByTable}};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt")) {
    forms.push_back({"ssse3", escapeLatin1TextSsse3});
  }
#endif
  return forms;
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
