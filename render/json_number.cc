// JSON numbers: integers in plain decimal; floats with the shortest digits
// that read back to the same value at its own width, in plain form between
// 1e-6 and 1e21 and in exponent form outside.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <dragonbox/dragonbox.h>

#include "render/digit_blocks.h"
#include "render/json_text.h"

namespace render {
namespace {

// The smallest value of each digit count above one, 0 standing for one digit.
constexpr uint64_t kPow10[] = {0,
                               10,
                               100,
                               1'000,
                               10'000,
                               100'000,
                               1'000'000,
                               10'000'000,
                               100'000'000,
                               1'000'000'000,
                               10'000'000'000,
                               100'000'000'000,
                               1'000'000'000'000,
                               10'000'000'000'000,
                               100'000'000'000'000,
                               1'000'000'000'000'000,
                               10'000'000'000'000'000,
                               100'000'000'000'000'000,
                               1'000'000'000'000'000'000,
                               10'000'000'000'000'000'000u};

// 5^n for the fraction digits a short exact decimal may have.
constexpr uint64_t kPow5[] = {1,         5,          25,          125,         625,          3'125,
                              15'625,    78'125,     390'625,     1'953'125,   9'765'625,    48'828'125,
                              244'140'625, 1'220'703'125, 6'103'515'625, 30'517'578'125};

// Scales up to this one are written with the fraction as short digits.
constexpr int kMaxShortScale = 8;

#if defined(__SIZEOF_INT128__)
__extension__ using Wide = unsigned __int128;

// v / 10^s without a division instruction, exact for every 64-bit v and s in
// 1..kMaxShortScale: v / 10^s is (v >> s) / 5^s, and a numerator of 64 - s
// bits divided by 5^s is the high part of its product with a reciprocal
// rounded up to 65 - s bits, shifted right (Granlund and Montgomery's
// round-up method).
struct PowerOfTenDivisor {
  uint64_t reciprocal;
  int shift;  // past the product's high 64 bits
};

constexpr std::array<PowerOfTenDivisor, kMaxShortScale + 1> powerOfTenDivisors() {
  std::array<PowerOfTenDivisor, kMaxShortScale + 1> table{};
  for (int s = 1; s <= kMaxShortScale; ++s) {
    Wide five = 1;
    for (int i = 0; i < s; ++i) five *= 5;
    int bits = 0;  // the bits of 5^s rounded up: 2^bits >= 5^s
    while ((Wide{1} << bits) < five) ++bits;
    const int numeratorBits = 64 - s;
    const Wide reciprocal = (Wide{1} << (numeratorBits + bits)) / five + 1;
    table[s] = {static_cast<uint64_t>(reciprocal), numeratorBits + bits - 64};
  }
  return table;
}

constexpr auto kPowerOfTenDivisors = powerOfTenDivisors();

inline uint64_t dividedByPowerOfTen(uint64_t v, int s) {
  const PowerOfTenDivisor divisor = kPowerOfTenDivisors[s];
  const Wide product = Wide{v >> s} * divisor.reciprocal;
  return static_cast<uint64_t>(product >> 64) >> divisor.shift;
}
#else
inline uint64_t dividedByPowerOfTen(uint64_t v, int s) { return v / kPow10[s]; }
#endif

// The number of decimal digits of v. The count from the bit width: 1233 /
// 4096 is just above log10(2), so the guess is the count or one less (a width
// of at most 3 bits guesses none, and every such value has one digit).
inline int digitCountOf(uint64_t v, int bits) {
  const int guess = bits * 1233 >> 12;
  return guess + (v >= kPow10[guess]);
}

inline int digitCount(uint64_t v) { return digitCountOf(v, 64 - __builtin_clzll(v | 1)); }

// The `count` digits of a v of seventeen digits or more (a long bigint) from
// `out`: the first one to four from the table of four-digit texts, the last
// sixteen as one block over what that copy took past them. Its callers are
// out of line for long values already, so it is inline in them.
inline void writeLongDigits(char* const out, uint64_t v, int count) {
  constexpr uint64_t kBlock = 10'000'000'000'000'000;
  const uint64_t first = v / kBlock;  // below 1845, as v is below 2^64
  const int firstDigits = count - 16;
  std::memcpy(out, kFourDigitTexts.data() + 4 * first + 4 - firstDigits, 4);
  storeSixteenDigits(out + firstDigits, v - kBlock * first);
}

// The `count` (at most eight) digits of v from `out`, in four-digit texts out
// of the table: the first copy takes what it has past the value's first
// digits, and the second copy, of the last four, overwrites that.
inline void writeShortDigits(char* out, uint32_t v, int count) {
  if (count <= 4) {
    std::memcpy(out, kFourDigitTexts.data() + 4 * v + 4 - count, 4);
    return;
  }
  const uint32_t high = v / 10000;
  std::memcpy(out, kFourDigitTexts.data() + 4 * high + 8 - count, 4);
  std::memcpy(out + count - 4, kFourDigitTexts.data() + 4 * (v - 10000 * high), 4);
}

// The `count` (nine to sixteen) digits of v from `out`: the last eight as
// one block, the rest as short digits.
inline void writeMiddleDigits(char* out, uint64_t v, int count) {
  const uint64_t first = v / 100'000'000;
  writeShortDigits(out, static_cast<uint32_t>(first), count - 8);
  storeEightDigits(out + count - 8, static_cast<uint32_t>(v - 100'000'000 * first));
}

// The twenty digits of v, leading zeros included: the first four (v has at
// most twenty) as one four-digit text, the last sixteen as one block.
inline void storeTwentyDigits(char* text, uint64_t v) {
  constexpr uint64_t kBlock = 10'000'000'000'000'000;
  const uint64_t first = v / kBlock;
  std::memcpy(text, kFourDigitTexts.data() + 4 * first, 4);
  storeSixteenDigits(text + 4, v - kBlock * first);
}

// The `count` digits of v from `out`.
inline void writeAnyDigits(char* out, uint64_t v, int count) {
  if (count <= 8) {
    writeShortDigits(out, static_cast<uint32_t>(v), count);
  } else if (count <= 16) {
    writeMiddleDigits(out, v, count);
  } else {
    writeLongDigits(out, v, count);
  }
}

// Where in a value's room the float writers lay out their digits before
// copying them into place: past the last byte a copy writes before the last
// read of them (the plain form writes up to 31 bytes from its start, the
// sign before that), with the text and the zeros after it within the room.
// A scratch text in the room rather than on the stack leaves the writers
// without a stack frame to guard.
constexpr size_t kFloatScratch = 32;
static_assert(1 + kFloatScratch + 20 + 24 <= kMaxScalarText);

// The shortest digits (Dragonbox, which finds the same ones as the standard
// library's shortest form, the closest to the value among the shortest) laid
// out by the tool's rules: value = digits × 10^exponent, with no trailing zero
// in digits.
// Out of line, so that the registers the search needs are saved only when it runs.
// The boundary rule is the usual round-to-even one, decided once per value
// into two specialised searches rather than tested inside one.
template <class T>
[[gnu::noinline]] char* writeMagnitude(char* out, T magnitude) {
  namespace policy = jkj::dragonbox::policy;
  const auto decimal = jkj::dragonbox::to_decimal(magnitude, policy::sign::ignore,
                                                   policy::decimal_to_binary_rounding::nearest_to_even_static_boundary);
  const uint64_t significand = decimal.significand;
  const int count = digitCount(significand);
  // The power of ten of the first digit: value = d.ddd × 10^leading.
  const int leading = decimal.exponent + count - 1;
  // The exponent form is for magnitudes below 1e-6 or from 1e21 on, the
  // cut-offs rounded to the value's width: exactly those whose shortest
  // digits are worth less than 10^-6 or at least 10^21. The digits read back
  // to the value and rounding keeps order, so digits past a cut-off read
  // back to a value past its rounded form; and the rounded cut-off's own
  // shortest digits are the cut-off.
  const bool exponentForm = static_cast<unsigned>(leading + 6) >= 27;
  // The digits end at text + 20 with leading zeros before them, so that each
  // part of the text is one copy of a fixed size (what a copy takes past its
  // part is overwritten or lies past the end); the copies read up to 24 bytes
  // past the digits, which are zeroed. A shortest significand has at most
  // seventeen digits (a double's): its first is one byte, and the three
  // bytes before it are never read. The text lies in the far end of the
  // value's room (kFloatScratch), clear of every byte written before the
  // last read of it.
  char* const text = out + kFloatScratch;
  std::memset(text + 20, 0, 24);
  constexpr uint64_t kBlock = 10'000'000'000'000'000;
  const uint64_t first = significand / kBlock;
  text[3] = static_cast<char>('0' + first);
  storeSixteenDigits(text + 4, significand - kBlock * first);
  const char* const digits = text + 20 - count;
  if (exponentForm) {
    out[0] = digits[0];
    out[1] = '.';
    std::memcpy(out + 2, digits + 1, 16);
    // One digit goes without its point.
    out += count > 1 ? count + 1 : 1;
    *out++ = 'e';
    *out++ = leading < 0 ? '-' : '+';
    const auto power = static_cast<uint64_t>(leading < 0 ? -leading : leading);
    char* const end = out + digitCount(power);
    writeDigitsBefore(end, power);
    return end;
  }
  const int integerDigits = leading + 1;  // digits before the decimal point
  if (integerDigits <= 0) {
    // At least 1e-6: at most five zeros after the point.
    std::memcpy(out, "0.000000", 8);
    out += 2 - integerDigits;
    std::memcpy(out, digits, 24);
    return out + count;
  }
  std::memcpy(out, digits, 24);
  if (integerDigits >= count) {
    std::memset(out + count, '0', static_cast<size_t>(integerDigits - count));
    return out + integerDigits;
  }
  out[integerDigits] = '.';
  std::memcpy(out + integerDigits + 1, digits + integerDigits, 24);
  return out + count + 1;
}

// magnitude = mantissa × 2^exponent, with an odd mantissa (for a normal value).
struct OddMantissa {
  uint64_t mantissa;
  int exponent;
};

inline OddMantissa oddMantissaOf(double magnitude) {
  uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int zeros = __builtin_ctzll(mantissa);
  return {mantissa >> zeros, static_cast<int>(bits >> 52) - 1075 + zeros};
}

// Many stored values (counts, halves, eighths, cents that were whole numbers
// of some unit) have a short exact decimal expansion. Any two decimals of at
// most 15 significant digits are different doubles (6 digits: different
// singles), so when the exact expansion is that short it is the shortest text
// that reads back, and it is written without the general search. Only for
// magnitudes in [0.001, 10^15), which are always in plain form. Returns
// nullptr when the value is not such a one.
char* writeShortExactDecimal(char* out, double magnitude, OddMantissa odd, int widthDigits) {
  if (!(magnitude >= 0.001 && magnitude < 1e15)) return nullptr;
  const uint64_t mantissa = odd.mantissa;
  const int exponent = odd.exponent;

  const uint64_t limit = kPow10[widthDigits];  // widthDigits is at least 6
  uint64_t digits;  // the expansion without its decimal point
  int fractionDigits = 0;
  if (exponent >= 0) {
    if (exponent >= 50 || mantissa > (limit - 1) >> exponent) return nullptr;
    digits = mantissa << exponent;
  } else {
    // mantissa / 2^n = mantissa * 5^n / 10^n, and mantissa * 5^n is not a
    // multiple of 10, so the expansion has exactly n fraction digits. One
    // product, checked against the limit below (a product past 64 bits is
    // past it too).
    fractionDigits = -exponent;
    if (fractionDigits > widthDigits) return nullptr;
    if (__builtin_mul_overflow(mantissa, kPow5[fractionDigits], &digits)) return nullptr;
  }
  if (digits >= limit) return nullptr;

  // The digits end at text + 16 after leading zeros, so that the whole part
  // and the fraction are each one 16-byte copy of a fixed size (what a copy
  // takes past its part is overwritten or lies past the end); a fraction
  // longer than the digits takes the zeros before them, and a whole part of
  // none is the zero before those. The copies read up to 16 bytes past the
  // digits, which are zeroed. The text lies in the far end of the value's
  // room, as in writeMagnitude.
  char* const text = out + kFloatScratch;
  std::memset(text + 16, 0, 16);
  if (digits < kPow10[8]) {
    std::memcpy(text, "00000000", 8);
    storeEightDigits(text + 8, static_cast<uint32_t>(digits));
  } else {
    storeSixteenDigits(text, digits);
  }
  const int integerDigits = std::max(digitCount(digits) - fractionDigits, 1);
  std::memcpy(out, text + 16 - fractionDigits - integerDigits, 16);
  out += integerDigits;
  if (fractionDigits == 0) return out;
  *out = '.';
  std::memcpy(out + 1, text + 16 - fractionDigits, 16);
  return out + 1 + fractionDigits;
}

template <class T>
char* writeFloating(char* out, T value) {
  // The class of the value from its bits in one integer register: without
  // the sign, an infinity and the NaNs are the largest, a zero is none.
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  const auto bits = std::bit_cast<Bits>(value);
  const Bits unsignedBits = static_cast<Bits>(bits << 1);
  constexpr Bits kInfinity = static_cast<Bits>(std::bit_cast<Bits>(std::numeric_limits<T>::infinity()) << 1);
  if (unsignedBits >= kInfinity) return nullptr;
  if (bits >> (8 * sizeof(Bits) - 1) != 0) *out++ = '-';
  const T magnitude = std::fabs(value);
  if (unsignedBits == 0) {
    *out++ = '0';
    return out;
  }
  constexpr int kWidthDigits = sizeof(T) == 4 ? 6 : 15;
  // Without more than kWidthDigits fraction digits (its lowest set bit worth
  // at least 2^-kWidthDigits) a value may take the short way; a few
  // instructions send values of many digits straight to the search.
  const OddMantissa odd = oddMantissaOf(magnitude);
  if (odd.exponent >= -kWidthDigits) {
    if (char* end = writeShortExactDecimal(out, static_cast<double>(magnitude), odd, kWidthDigits)) return end;
  }
  return writeMagnitude(out, magnitude);
}

// writeScaledJson for a scale of 0 (a magnitude past the integers) or above
// 16: two digits at a time from the last. Out of line, so that the registers
// its loops need are saved only for such values.
[[gnu::noinline]] char* writeLongScaledJson(char* out, bool negative, uint64_t magnitude, int scale) {
  char buf[24 + kMaxScaledJsonScale + 4];
  char* end = buf + sizeof buf;
  char* p = end;
  if (scale > 0) {
    int done = 0;
    for (; done + 2 <= scale; done += 2) {
      p -= 2;
      std::memcpy(p, kDigitPairs + 2 * (magnitude % 100), 2);
      magnitude /= 100;
    }
    if (done < scale) {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    }
    *--p = '.';
  }
  p = writeDigitsBefore(p, magnitude);
  if (negative) *--p = '-';
  *out++ = '"';
  const auto n = static_cast<size_t>(end - p);
  std::memcpy(out, p, n);
  out += n;
  *out++ = '"';
  return out;
}

// The point, the `scale` (1 to kMaxShortScale) digits of fraction with their
// leading zeros, and the closing quote, from `out`.
inline char* writeFractionAfter(char* out, uint32_t fraction, int scale) {
  *out = '.';
  writeShortDigits(out + 1, fraction, scale);
  out += 1 + scale;
  *out++ = '"';
  return out;
}

// The digits of a magnitude below 10^8 at a scale of 1 to 7, with the point
// and the closing quote, from `out` (little-endian machines): its eight
// digits with their leading zeros as one word (byte k the k-th digit), of
// which the shown ones (at least one before the point) are one store and the
// point with the fraction a second store over the bytes from the point on.
inline char* writeShortScaledAfter(char* out, uint32_t magnitude, int scale) {
  const uint64_t word = eightDigitWord(magnitude);
  const int count = std::max(digitCount(magnitude), scale + 1);  // 2 to 8
  const uint64_t shown = word >> (8 * (8 - count));
  const uint64_t pointAndFraction = '.' | (word >> (8 * (8 - scale))) << 8;
  std::memcpy(out, &shown, 8);
  std::memcpy(out + count - scale, &pointAndFraction, 8);
  out += count + 1;
  *out++ = '"';
  return out;
}

// writeScaledJson's digits from `out` for a whole part of seventeen digits
// or more. Out of line and reached by a tail call, so that the common
// widths need no saved registers.
[[gnu::noinline]] char* writeLongWholeScaled(char* out, uint64_t whole, int count, uint32_t fraction, int scale) {
  writeLongDigits(out, whole, count);
  return writeFractionAfter(out + count, fraction, scale);
}

// writeScaledJson for a scale of 9 to 16. All twenty digits with their
// leading zeros, so that the whole part and the fraction are each one copy
// of a fixed size out of them (the bytes a copy takes past its part are
// overwritten or lie past the end). The copies read up to 24 bytes past the
// digits: those are zeroed. Out of line, so that the frame its scratch text
// needs is set up only for such values.
[[gnu::noinline]] char* writeWideScaledJson(char* out, bool negative, uint64_t magnitude, int scale) {
  char digits[20 + 24];
  std::memset(digits + 20, 0, 24);
  storeTwentyDigits(digits, magnitude);
  const int count = std::max(digitCount(magnitude), scale + 1);
  *out++ = '"';
  if (negative) *out++ = '-';
  std::memcpy(out, digits + 20 - count, 24);
  out += count - scale;
  *out++ = '.';
  std::memcpy(out, digits + 20 - scale, 16);
  out += scale;
  *out++ = '"';
  return out;
}

// writeScaledJson for a scale of 0 or above kMaxShortScale (a negative zero
// already without its sign). Out of line, so that the common scales take
// one test.
[[gnu::noinline]] char* writeOtherScaledJson(char* out, bool negative, uint64_t magnitude, int scale) {
  if (scale == 0) {
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
    if (!negative && magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return writeJsonInteger(out, static_cast<int64_t>(magnitude));
    if (negative && magnitude <= kMinMagnitude) return writeJsonInteger(out, static_cast<int64_t>(0 - magnitude));
  }
  if (scale == 0 || scale > 16) return writeLongScaledJson(out, negative, magnitude, scale);
  return writeWideScaledJson(out, negative, magnitude, scale);
}

}  // namespace

char* writeLongJsonInteger(char* out, int64_t value) {
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;  // also right for the smallest value
  }
  const int bits = 64 - __builtin_clzll(magnitude | 1);
  const int count = digitCountOf(magnitude, bits);
  writeAnyDigits(out, magnitude, count);
  return out + count;
}

char* writeScaledJson(char* out, bool negative, uint64_t magnitude, int scale) {
  if (magnitude == 0) negative = false;
  // One test for the common scales (money's 4, amounts' 2).
  if (static_cast<unsigned>(scale - 1) >= kMaxShortScale) return writeOtherScaledJson(out, negative, magnitude, scale);
  if constexpr (std::endian::native == std::endian::little) {
    if (magnitude < kPow10[8] && scale < 8) {
      *out++ = '"';
      if (negative) *out++ = '-';
      return writeShortScaledAfter(out, static_cast<uint32_t>(magnitude), scale);
    }
  }
  // The whole part by the integer digit writer and the fraction as short
  // digits with their leading zeros: no scratch text to lay out, so no
  // stack frame.
  const uint64_t whole = dividedByPowerOfTen(magnitude, scale);
  const auto fraction = static_cast<uint32_t>(magnitude - whole * kPow10[scale]);
  *out++ = '"';
  if (negative) *out++ = '-';
  const int count = digitCount(whole);
  if (count > 16) return writeLongWholeScaled(out, whole, count, fraction, scale);
  if (count <= 8) {
    writeShortDigits(out, static_cast<uint32_t>(whole), count);
  } else {
    writeMiddleDigits(out, whole, count);
  }
  return writeFractionAfter(out + count, fraction, scale);
}

char* writeJsonSingle(char* out, float value) { return writeFloating(out, value); }

char* writeJsonFloat(char* out, double value) { return writeFloating(out, value); }

}  // namespace render
