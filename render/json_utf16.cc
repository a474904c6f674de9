// UTF-16LE text straight to its escaped JSON form, in the widest form this
// CPU runs: chosen once at start-up, with the portable form for every CPU.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#include <tmmintrin.h>
#endif

#include "render/json_escapes.h"
#include "render/json_text.h"
#include "render/utf16_forms.h"

namespace render {
namespace {

using escapes::escapeUnit;
#if defined(__SSE2__)
using escapes::specialBytes;
#endif

#if defined(__SSE2__)
// Sixteen units narrowed to bytes (saturating, so anything above 0xFF
// becomes 0xFF and counts as special) and stored; answers how many of them,
// from the first on, are plain ASCII (16 when all are).
inline unsigned copyPlainUnits(char* out, const unsigned char* in) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
  const __m128i bytes = _mm_packus_epi16(low, high);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  const unsigned mask = specialBytes(bytes);
  return mask == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(mask));
}

// The last 8 to 15 units, the common length of a name, when all are plain
// ASCII: the first eight and the last eight (overlapping) narrowed together.
// Returns the end of what was written, or nullptr (nothing taken).
inline char* copyPlainTail(char* out, const unsigned char* in, const unsigned char* end) {
  const size_t left = static_cast<size_t>(end - in) / 2;
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  const __m128i bytes = _mm_packus_epi16(first, last);
  if (specialBytes(bytes) != 0) return nullptr;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + left - 8), _mm_srli_si128(bytes, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  return out + left;
}

// Plain ASCII sixteen units at a time; the first unit that needs a look is
// taken on its own.
char* escapeUtf16JsonSse2(char* out, const unsigned char* in, size_t units) {
  const unsigned char* end = in + 2 * units;
  while (end - in >= 32) {
    const unsigned plain = copyPlainUnits(out, in);
    out += plain;
    in += 2 * plain;
    if (plain < 16) in = escapeUnit(out, in, end);
  }
  if (end - in >= 16) {
    if (char* done = copyPlainTail(out, in, end)) return done;
  }
  while (in < end) in = escapeUnit(out, in, end);
  return out;
}
#endif

#if defined(__x86_64__)
#define TDSJSON_SSSE3 __attribute__((target("ssse3")))

// A shuffle's sixteen byte indexes (0x80: a zero byte).
struct Shuffle {
  alignas(16) uint8_t index[16];
};

// For eight units each widened to two bytes (its UTF-8 form when below
// 0x800, the unit itself in the first byte when ASCII): the shuffle that
// packs them together, keeping one byte of each lane whose bit is set (an
// ASCII unit) and two of every other.
constexpr std::array<Shuffle, 256> makeTwoByteShuffles() {
  std::array<Shuffle, 256> table{};
  for (unsigned ascii = 0; ascii < 256; ++ascii) {
    unsigned at = 0;
    for (uint8_t lane = 0; lane < 8; ++lane) {
      table[ascii].index[at++] = static_cast<uint8_t>(2 * lane);
      if ((ascii >> lane & 1) == 0) table[ascii].index[at++] = static_cast<uint8_t>(2 * lane + 1);
    }
    while (at < 16) table[ascii].index[at++] = 0x80;
  }
  return table;
}
constexpr std::array<Shuffle, 256> kTwoByteShuffles = makeTwoByteShuffles();

constexpr std::array<uint8_t, 256> makeBitCounts() {
  std::array<uint8_t, 256> table{};
  for (unsigned bits = 0; bits < 256; ++bits) table[bits] = static_cast<uint8_t>(__builtin_popcount(bits));
  return table;
}
constexpr std::array<uint8_t, 256> kBitCounts = makeBitCounts();

// The last r units (r from 1 to 7) of a text of eight or more, from a load
// of its last sixteen bytes: moved to the front, zeros after them.
constexpr std::array<Shuffle, 8> makeTailShifts() {
  std::array<Shuffle, 8> table{};
  for (unsigned r = 0; r < 8; ++r) {
    for (unsigned i = 0; i < 16; ++i) {
      table[r].index[i] = i < 2 * r ? static_cast<uint8_t>(16 - 2 * r + i) : 0x80;
    }
  }
  return table;
}
constexpr std::array<Shuffle, 8> kTailShifts = makeTailShifts();

// The units left of a text of fewer than eight (r from 1 to 7), from a load
// of its first c units in bytes 0 to 7 and of its last c units from byte 8 on
// (c the largest power of two up to r): units in order, zeros after them.
constexpr unsigned shortChunk(unsigned r) { return r >= 4 ? 4 : r >= 2 ? 2 : 1; }
constexpr std::array<Shuffle, 8> makeShortGathers() {
  std::array<Shuffle, 8> table{};
  for (unsigned r = 1; r < 8; ++r) {
    const unsigned c = shortChunk(r);
    for (unsigned i = 0; i < 16; ++i) table[r].index[i] = 0x80;
    for (unsigned unit = 0; unit < r; ++unit) {
      const unsigned from = unit < c ? 2 * unit : 8 + 2 * (unit + c - r);
      table[r].index[2 * unit] = static_cast<uint8_t>(from);
      table[r].index[2 * unit + 1] = static_cast<uint8_t>(from + 1);
    }
  }
  return table;
}
constexpr std::array<Shuffle, 8> kShortGathers = makeShortGathers();

TDSJSON_SSSE3 inline __m128i shuffle(__m128i bytes, const Shuffle& how) {
  return _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(how.index)));
}

// The r units (1 to 7) left before `end` in lanes 0 to r-1, zeros after:
// read from the text's own bytes only, never before `start` or past `end`.
TDSJSON_SSSE3 inline __m128i loadLastUnits(const unsigned char* start, const unsigned char* in,
                                           const unsigned char* end, unsigned r) {
  if (end - start >= 16) {
    return shuffle(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)), kTailShifts[r]);
  }
  uint64_t first = 0;
  uint64_t last = 0;
  if (r >= 4) {
    std::memcpy(&first, in, 8);
    std::memcpy(&last, end - 8, 8);
  } else if (r >= 2) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, end - 4, 4);
    first = head;
    last = tail;
  } else {
    uint16_t only;
    std::memcpy(&only, in, 2);
    first = only;
  }
  return shuffle(_mm_set_epi64x(static_cast<int64_t>(last), static_cast<int64_t>(first)), kShortGathers[r]);
}

// One bit per byte that is a control, '"', '\\', '<', '>' or '&' (bytes of
// 0x80 and above are not): a table of the classes for each low nibble,
// another for each high one, and a byte is special when the two share one.
TDSJSON_SSSE3 inline unsigned asciiSpecials(__m128i bytes) {
  // Classes: 1 controls, 2 '"' and '&', 4 '<' and '>', 8 '\\'.
  const __m128i byLow = _mm_setr_epi8(1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 1, 1, 13, 1, 5, 1);
  const __m128i byHigh = _mm_setr_epi8(1, 1, 2, 4, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i low = _mm_shuffle_epi8(byLow, _mm_and_si128(bytes, nibble));
  const __m128i high = _mm_shuffle_epi8(byHigh, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
  const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(low, high), _mm_setzero_si128());
  return ~static_cast<unsigned>(_mm_movemask_epi8(none)) & 0xFF;
}

// Each of eight units below 0x800 as its two bytes of UTF-8 (lead, then
// continuation).
inline __m128i twoByteForms(__m128i units) {
  const __m128i lead = _mm_srli_epi16(units, 6);
  const __m128i continuation = _mm_slli_epi16(_mm_and_si128(units, _mm_set1_epi16(0x3F)), 8);
  return _mm_or_si128(_mm_or_si128(lead, continuation), _mm_set1_epi16(static_cast<int16_t>(0x80C0)));
}

// Writes the first units of the eight in `units` (of which the first `count`
// are the text's) that are ASCII needing no escape or below 0x800, and
// answers how many it wrote; the unit there (if below `count`) needs a look
// of its own. Stores sixteen bytes at `out`, past what it keeps.
TDSJSON_SSSE3 inline unsigned writeTwoByteUnits(char*& out, __m128i units, unsigned count, bool scriptRun) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<int16_t>(0xFF80))), zero);
  const __m128i small = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<int16_t>(0xF800))), zero);
  // Bits 0-7: ASCII lanes; bits 8-15: lanes below 0x800.
  const auto widths = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, small)));
  const unsigned textLanes = (1u << count) - 1;
  // A run of a two-byte script (Cyrillic, Greek...) with no space or
  // punctuation among the units: two bytes each, stored as they are.
  if (scriptRun && (widths >> 8 & ~widths & textLanes) == textLanes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), twoByteForms(units));
    out += 2 * count;
    return count;
  }
  const __m128i bytes = _mm_packus_epi16(units, units);
  const unsigned stops = asciiSpecials(bytes) | (~widths >> 8) | 1u << count;
  const auto taken = static_cast<unsigned>(__builtin_ctz(stops));
  const unsigned takenLanes = (1u << taken) - 1;
  const unsigned asciiLanes = widths & 0xFF;
  if ((asciiLanes & takenLanes) == takenLanes) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    out += taken;
    return taken;
  }
  // Each lane as its two UTF-8 bytes, or the unit itself when ASCII.
  const __m128i widened = _mm_or_si128(_mm_and_si128(ascii, units), _mm_andnot_si128(ascii, twoByteForms(units)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), shuffle(widened, kTwoByteShuffles[asciiLanes]));
  out += taken + kBitCounts[~asciiLanes & takenLanes];
  return taken;
}

// Whether a unit is written by escapeUnit rather than in a block: an ASCII
// byte with an escape, and every unit of 0x800 and above (three bytes of
// UTF-8, or a surrogate).
inline bool needsOwnLook(uint32_t unit) {
  return unit < 0x80 ? escapes::kAsciiEscapes[unit].length != 1 : unit >= 0x800;
}

// A unit written as three bytes of UTF-8 with no escape: 0x800 and above
// but for the surrogates and U+2028 and U+2029.
inline bool isPlainThreeByte(uint32_t unit) {
  return unit - 0x800 < 0xD800 - 0x800 ? unit - 0x2028 > 1 : unit >= 0xE000;
}

// A run of such units (CJK text) from `in`, whose first is one, up to the
// first that is not: one four-byte store each, of which the fourth byte is
// overwritten next (the room is six bytes a unit). Out of line: inlined, it
// cost the loop below registers that the other scripts' texts then paid for.
[[gnu::noinline]] escapes::Written writeThreeByteRun(char* o, const unsigned char* in, const unsigned char* end) {
  uint32_t unit = in[0] | uint32_t{in[1]} << 8;
  do {
    const uint32_t utf8 = (0xE0 | unit >> 12) | (0x80 | (unit >> 6 & 0x3F)) << 8 | (0x80 | (unit & 0x3F)) << 16;
    std::memcpy(o, &utf8, 4);
    o += 3;
    in += 2;
    if (in == end) break;
    unit = in[0] | uint32_t{in[1]} << 8;
  } while (isPlainThreeByte(unit));
  return {o, in};
}

// Fewer units than this at the end go one at a time: a block costs more.
constexpr ptrdiff_t kShortestBlockTail = 2 * 4;

#define TDSJSON_AVX2 __attribute__((target("avx2")))

// specialBytes for thirty-two bytes.
TDSJSON_AVX2 inline unsigned specialBytes32(__m256i bytes) {
  __m256i special = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), bytes);
  special = _mm256_or_si256(special, _mm256_cmpeq_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(4)),
                                                       _mm256_set1_epi8(0x26)));
  special = _mm256_or_si256(special, _mm256_cmpeq_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(2)),
                                                       _mm256_set1_epi8(0x3E)));
  special = _mm256_or_si256(special, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\')));
  return static_cast<unsigned>(_mm256_movemask_epi8(special));
}

// Where a plain run's copy stopped, in the output and in the text.
struct PlainRun {
  char* out;
  const unsigned char* in;
};

// Plain ASCII thirty-two units at a time while at least that many are left,
// up to the first block with a unit that needs a look.
[[gnu::noinline]] TDSJSON_AVX2 PlainRun copyPlainRunAvx2(char* out, const unsigned char* in,
                                                         const unsigned char* end) {
  while (end - in >= 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    // Packing works within each 128-bit half; the permute puts the four quarters back in order.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
    if (specialBytes32(bytes) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    out += 32;
    in += 64;
  }
  return {out, in};
}

// Plain ASCII from `in` (sixteen units or more before `end`) up to the first
// unit that needs a look, or to fewer than sixteen units left; with kWide,
// long runs (a document's body) go thirty-two units at a time with AVX2.
template <bool kWide>
TDSJSON_SSSE3 inline PlainRun copyPlainRun(char* out, const unsigned char* in, const unsigned char* end) {
  if constexpr (kWide) {
    if (end - in >= 64) {
      const PlainRun run = copyPlainRunAvx2(out, in, end);
      if (end - run.in < 32) return run;
      out = run.out;
      in = run.in;
    }
  }
  unsigned plain;
  do {
    plain = copyPlainUnits(out, in);
    out += plain;
    in += 2 * plain;
  } while (plain == 16 && end - in >= 32);
  return {out, in};
}

// Plain ASCII sixteen units at a time as with SSE2 (thirty-two with AVX2
// when kWide); text with units up to 0x7FF (Latin, Greek, Cyrillic...) eight
// at a time, packed by a shuffle; escapes, wider characters and surrogates
// one unit at a time.
template <bool kWide>
TDSJSON_SSSE3 char* escapeUtf16JsonSsse3(char* out, const unsigned char* in, size_t units) {
  const unsigned char* const start = in;
  const unsigned char* const end = in + 2 * units;
  while (in < end) {
    const uint32_t unit = in[0] | uint32_t{in[1]} << 8;
    if (needsOwnLook(unit) || end - in < kShortestBlockTail) {
      if (isPlainThreeByte(unit)) {
        const escapes::Written written = writeThreeByteRun(out, in, end);
        out = written.out;
        in = written.in;
        continue;
      }
      in = escapeUnit(out, in, end);
      continue;
    }
    const auto left = static_cast<size_t>(end - in);
    if (left >= 32 && unit < 0x80) {
      const PlainRun run = copyPlainRun<kWide>(out, in, end);
      out = run.out;
      in = run.in;
      continue;
    }
    if (left >= 16) {
      if (unit < 0x80 && left < 32) {
        if (char* done = copyPlainTail(out, in, end)) return done;
      }
      in += 2 * writeTwoByteUnits(out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), 8, unit >= 0x80);
      continue;
    }
    in += 2 * writeTwoByteUnits(out, loadLastUnits(start, in, end, static_cast<unsigned>(left / 2)),
                                static_cast<unsigned>(left / 2), unit >= 0x80);
  }
  return out;
}
#endif

using Utf16Writer = char* (*)(char*, const unsigned char*, size_t);

Utf16Writer widestWriter() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return escapeUtf16JsonSsse3<true>;
  if (__builtin_cpu_supports("ssse3")) return escapeUtf16JsonSsse3<false>;
#endif
#if defined(__SSE2__)
  return escapeUtf16JsonSse2;
#else
  return escapeUtf16JsonPortable;
#endif
}

const Utf16Writer kWidestWriter = widestWriter();

}  // namespace

char* escapeUtf16JsonPortable(char* out, const unsigned char* in, size_t units) {
  const unsigned char* end = in + 2 * units;
  while (in < end) in = escapeUnit(out, in, end);
  return out;
}

char* escapeUtf16Json(char* out, const unsigned char* in, size_t units) { return kWidestWriter(out, in, units); }

std::vector<Utf16JsonForm> utf16JsonFormsOnThisCpu() {
  std::vector<Utf16JsonForm> forms{{"portable", escapeUtf16JsonPortable}};
#if defined(__SSE2__)
  forms.push_back({"sse2", escapeUtf16JsonSse2});
#endif
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) forms.push_back({"ssse3", escapeUtf16JsonSsse3<false>});
  if (__builtin_cpu_supports("avx2")) forms.push_back({"avx2", escapeUtf16JsonSsse3<true>});
#endif
  return forms;
}

}  // namespace render
