// Fixed-width blocks of decimal digits, leading zeros included, written whole:
// eight or sixteen digits without a division per pair of them. Long numbers
// (bigints, a double's seventeen digits, a decimal's fraction, a clock's
// nanoseconds) are cut into such blocks.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace render {

// The four digits of each value below 10^4, leading zeros included, one after
// another: a value's text is one 4-byte load, and its last k digits are the
// four bytes from 4 * v + 4 - k (what they take of the next value is
// overwritten by the digits that follow).
inline constexpr std::array<char, 4 * 10000> kFourDigitTexts = [] {
  std::array<char, 4 * 10000> table{};
  for (int v = 0; v < 10000; ++v) {
    table[4 * v] = static_cast<char>('0' + v / 1000);
    table[4 * v + 1] = static_cast<char>('0' + v / 100 % 10);
    table[4 * v + 2] = static_cast<char>('0' + v / 10 % 10);
    table[4 * v + 3] = static_cast<char>('0' + v % 10);
  }
  return table;
}();

// The eight digits of v < 10^8 as the text bytes of one little-endian word,
// the first digit in the lowest byte: its two four-digit texts out of the
// table, side by side.
inline uint64_t eightDigitWord(uint32_t v) {
  const uint32_t high = v / 10000;
  uint32_t first, last;
  std::memcpy(&first, kFourDigitTexts.data() + 4 * high, 4);
  std::memcpy(&last, kFourDigitTexts.data() + 4 * (v - 10000 * high), 4);
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(uint64_t{first} << 32 | last);
  return first | uint64_t{last} << 32;
}

// The word's bytes in text order, whatever the machine's byte order.
inline void storeDigitWord(char* at, uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(at, &word, 8);
}

// The eight digits of v < 10^8 stored as two four-digit texts, for a caller
// that needs no word of them in a register.
inline void storeEightDigits(char* at, uint32_t v) {
  const uint32_t high = v / 10000;
  std::memcpy(at, kFourDigitTexts.data() + 4 * high, 4);
  std::memcpy(at + 4, kFourDigitTexts.data() + 4 * (v - 10000 * high), 4);
}

// The sixteen digits of v < 10^16 at `at`, two words.
inline void storeSixteenDigitsPortable(char* at, uint64_t v) {
  const uint64_t high = v / 100'000'000;
  storeEightDigits(at, static_cast<uint32_t>(high));
  storeEightDigits(at + 8, static_cast<uint32_t>(v - 100'000'000 * high));
}

#if defined(__x86_64__)
// The digits of four values below 10^4, each times four and copied to four
// 16-bit lanes, first digit first: every lane divided by its own power of
// ten (a multiply-high by a reciprocal and a shift), and ten times the lane
// before subtracted.
inline __m128i fourDigitLanes(__m128i timesFour, __m128i tens) {
  const __m128i reciprocals = _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768);
  const __m128i shifts = _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768);
  const __m128i quotients = _mm_mulhi_epu16(_mm_mulhi_epu16(timesFour, reciprocals), shifts);
  const __m128i tensBefore = _mm_slli_epi64(_mm_mullo_epi16(quotients, tens), 16);
  return _mm_sub_epi16(quotients, tensBefore);
}

// SSE2 is part of every x86-64 CPU: both halves of eight digits split into
// their four-digit quarters side by side (in the two 64-bit lanes), then
// each quarter into its digits, then packed to bytes and stored at once.
inline void storeSixteenDigits(char* at, uint64_t v) {
  const uint64_t high = v / 100'000'000;
  const __m128i halves = _mm_set_epi64x(static_cast<int64_t>(v - 100'000'000 * high), static_cast<int64_t>(high));
  // x / 10000 by its 32-bit reciprocal, exact for every 32-bit x.
  const __m128i upper = _mm_srli_epi64(_mm_mul_epu32(halves, _mm_set1_epi32(static_cast<int>(0xd1b71759u))), 45);
  const __m128i lower = _mm_sub_epi32(halves, _mm_mul_epu32(upper, _mm_set1_epi32(10000)));
  // The quarters in text order in 32-bit lanes, then 16-bit lanes, times four.
  const __m128i quarters = _mm_or_si128(upper, _mm_slli_epi64(lower, 32));
  const __m128i timesFour = _mm_slli_epi16(_mm_packs_epi32(quarters, quarters), 2);
  const __m128i doubled = _mm_unpacklo_epi16(timesFour, timesFour);
  // Ten in every lane, hidden from the compiler: knowing it, GCC turns each
  // multiplication by it into three shifts and adds.
  __m128i tens = _mm_set1_epi16(10);
  __asm__("" : "+x"(tens));
  const __m128i digits = _mm_packus_epi16(fourDigitLanes(_mm_unpacklo_epi32(doubled, doubled), tens),
                                          fourDigitLanes(_mm_unpackhi_epi32(doubled, doubled), tens));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi8(digits, _mm_set1_epi8('0')));
}
#else
inline void storeSixteenDigits(char* at, uint64_t v) { storeSixteenDigitsPortable(at, v); }
#endif

}  // namespace render
