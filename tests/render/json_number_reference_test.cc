// The number writers against the ones they replaced, kept here verbatim as
// the reference (the standard library's shortest scientific digits re-read,
// and integers two digits at a time): the same bytes for random bit patterns
// of every width and for the values at the edges.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/json_text.h"
#include "tests/support/json_number_text.h"

namespace render {
namespace {

// ---- The reference writers, as they were.

char* referenceDigitsBefore(char* end, uint64_t v) {
  while (v > UINT32_MAX) {
    const uint64_t rest = v / 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (v - 100 * rest), 2);
    v = rest;
  }
  auto w = static_cast<uint32_t>(v);
  while (w >= 100) {
    const uint32_t rest = w / 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (w - 100 * rest), 2);
    w = rest;
  }
  if (w >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * w, 2);
    return end;
  }
  *--end = static_cast<char>('0' + w);
  return end;
}

// The shortest significant digits of a finite, non-zero, positive value and
// the decimal exponent of the first one: value = d.ddd × 10^exponent.
struct ShortestDigits {
  char digits[24];
  int count = 0;
  int exponent = 0;
};

template <class T>
ShortestDigits shortestDigits(T magnitude) {
  // Scientific form is "d[.ddd]e±x..." and carries exactly the shortest digits.
  char text[48];
  const char* end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
  ShortestDigits result;
  const char* p = text;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') result.digits[result.count++] = *p;
  }
  ++p;  // 'e'
  const bool negative = *p == '-';
  ++p;
  int exponent = 0;
  for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  result.exponent = negative ? -exponent : exponent;
  return result;
}

char* writeExponentForm(char* out, const ShortestDigits& d) {
  *out++ = d.digits[0];
  if (d.count > 1) {
    *out++ = '.';
    std::memcpy(out, d.digits + 1, static_cast<size_t>(d.count - 1));
    out += d.count - 1;
  }
  *out++ = 'e';
  *out++ = d.exponent < 0 ? '-' : '+';
  return std::to_chars(out, out + 8, d.exponent < 0 ? -d.exponent : d.exponent).ptr;
}

char* writePlainForm(char* out, const ShortestDigits& d) {
  const int integerDigits = d.exponent + 1;  // digits before the decimal point
  if (integerDigits <= 0) {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', static_cast<size_t>(-integerDigits));
    out += -integerDigits;
    std::memcpy(out, d.digits, static_cast<size_t>(d.count));
    return out + d.count;
  }
  if (integerDigits >= d.count) {
    std::memcpy(out, d.digits, static_cast<size_t>(d.count));
    out += d.count;
    std::memset(out, '0', static_cast<size_t>(integerDigits - d.count));
    return out + (integerDigits - d.count);
  }
  std::memcpy(out, d.digits, static_cast<size_t>(integerDigits));
  out += integerDigits;
  *out++ = '.';
  std::memcpy(out, d.digits + integerDigits, static_cast<size_t>(d.count - integerDigits));
  return out + (d.count - integerDigits);
}

constexpr uint64_t kPowersOf10[] = {1,
                                    10,
                                    100,
                                    1000,
                                    10000,
                                    100000,
                                    1000000,
                                    10000000,
                                    100000000,
                                    1000000000,
                                    10000000000,
                                    100000000000,
                                    1000000000000,
                                    10000000000000,
                                    100000000000000,
                                    1000000000000000};

// Many stored values (counts, halves, eighths, cents that were whole numbers
// of some unit) have a short exact decimal expansion. Any two decimals of at
// most 15 significant digits are different doubles (6 digits: different
// singles), so when the exact expansion is that short it is the shortest text
// that reads back, and it is written without the general search. Only for
// magnitudes in [0.001, 10^15), which are always in plain form. Returns
// nullptr when the value is not such a one.
char* writeShortExactDecimal(char* out, double magnitude, int widthDigits) {
  if (!(magnitude >= 0.001 && magnitude < 1e15)) return nullptr;
  uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  // magnitude = mantissa * 2^exponent, with an odd mantissa.
  uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  int exponent = static_cast<int>(bits >> 52) - 1075;
  const int zeros = __builtin_ctzll(mantissa);
  mantissa >>= zeros;
  exponent += zeros;

  const uint64_t limit = kPowersOf10[widthDigits];
  uint64_t digits;  // the expansion without its decimal point
  int fractionDigits = 0;
  if (exponent >= 0) {
    if (exponent >= 50 || mantissa > (limit - 1) >> exponent) return nullptr;
    digits = mantissa << exponent;
  } else {
    // mantissa / 2^n = mantissa * 5^n / 10^n, and mantissa * 5^n is not a
    // multiple of 10, so the expansion has exactly n fraction digits.
    fractionDigits = -exponent;
    if (fractionDigits > widthDigits) return nullptr;
    digits = mantissa;
    for (int i = 0; i < fractionDigits; ++i) {
      if (digits >= limit) return nullptr;
      digits *= 5;
    }
  }
  if (digits >= limit) return nullptr;

  char buffer[16];
  const char* const text = referenceDigitsBefore(buffer + sizeof buffer, digits);
  const auto count = static_cast<int>(buffer + sizeof buffer - text);
  if (fractionDigits == 0) {
    std::memcpy(out, text, static_cast<size_t>(count));
    return out + count;
  }
  if (fractionDigits >= count) {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', static_cast<size_t>(fractionDigits - count));
    out += fractionDigits - count;
    std::memcpy(out, text, static_cast<size_t>(count));
    return out + count;
  }
  const int integerDigits = count - fractionDigits;
  std::memcpy(out, text, static_cast<size_t>(integerDigits));
  out += integerDigits;
  *out++ = '.';
  std::memcpy(out, text + integerDigits, static_cast<size_t>(fractionDigits));
  return out + fractionDigits;
}

// The cut-offs are compared at the value's own width: for a single, 1e-6 and
// 1e21 rounded to their nearest single.
template <class T>
char* writeFloating(char* out, T value) {
  if (!std::isfinite(value)) return nullptr;
  if (std::signbit(value)) *out++ = '-';
  const T magnitude = std::fabs(value);
  if (magnitude == 0) {
    *out++ = '0';
    return out;
  }
  constexpr int kWidthDigits = sizeof(T) == 4 ? 6 : 15;
  if (char* end = writeShortExactDecimal(out, static_cast<double>(magnitude), kWidthDigits)) return end;
  const ShortestDigits digits = shortestDigits(magnitude);
  const bool exponentForm = magnitude < static_cast<T>(1e-6) || magnitude >= static_cast<T>(1e21);
  return exponentForm ? writeExponentForm(out, digits) : writePlainForm(out, digits);
}


char* referenceInteger(char* out, int64_t value) {
  // The smallest value of each digit count above one, 0 standing for one digit.
  static constexpr uint64_t kPow10[] = {0,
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
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;  // also right for the smallest value
  }
  // The digit count from the bit width: 1233 / 4096 is just above log10(2),
  // so the guess is the count or one less (a width of at most 3 bits guesses
  // none, and every such value has one digit).
  const int bits = 64 - __builtin_clzll(magnitude | 1);
  const int guess = bits * 1233 >> 12;
  char* const end = out + guess + (magnitude >= kPow10[guess]);
  referenceDigitsBefore(end, magnitude);
  return end;
}


char* referenceScaled(char* out, bool negative, uint64_t magnitude, int scale) {
  if (magnitude == 0) negative = false;
  if (scale == 0) {
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
    if (!negative && magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return referenceInteger(out, static_cast<int64_t>(magnitude));
    if (negative && magnitude <= kMinMagnitude) return referenceInteger(out, static_cast<int64_t>(0 - magnitude));
  }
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
  p = referenceDigitsBefore(p, magnitude);
  if (negative) *--p = '-';
  *out++ = '"';
  const auto n = static_cast<size_t>(end - p);
  std::memcpy(out, p, n);
  out += n;
  *out++ = '"';
  return out;
}

// ---- The comparisons.

template <class T>
std::string referenceText(T value) {
  char out[kMaxScalarText];
  char* end = writeFloating(out, value);
  return end == nullptr ? "<unwritable>" : std::string(out, end);
}

template <class T, class Bits>
T fromBits(Bits bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The values where a writer is most likely to slip: zeros, the subnormal and
// normal limits, each power of ten with its neighbours (the plain/exponent
// cut-offs 1e-6 and 1e21 among them), powers of two, short decimals.
template <class T>
std::vector<T> edgeValues() {
  using limits = std::numeric_limits<T>;
  std::vector<T> values = {T(0), limits::denorm_min(), limits::min(), limits::max(), limits::epsilon(),
                           std::nextafter(limits::min(), T(0)), std::nextafter(limits::max(), T(0)),
                           T(0.1), T(0.2), T(0.3), T(1) / T(3), T(2) / T(3), limits::quiet_NaN(),
                           limits::infinity()};
  for (int e = limits::min_exponent10 - 1; e <= limits::max_exponent10; ++e) {
    const T power = static_cast<T>(std::pow(10.0L, e));
    for (const T v : {power, std::nextafter(power, T(0)), std::nextafter(power, limits::infinity())}) values.push_back(v);
  }
  for (int e = limits::min_exponent - limits::digits; e < limits::max_exponent; ++e) {
    const T power = std::ldexp(T(1), e);
    values.push_back(power);
    values.push_back(std::nextafter(power, T(0)));
  }
  for (int i = 1; i < 100000; ++i) {
    values.push_back(static_cast<T>(i) / T(100));
    values.push_back(static_cast<T>((i - 512) / 7.0));
  }
  const size_t count = values.size();
  for (size_t i = 0; i < count; ++i) values.push_back(-values[i]);
  return values;
}

TEST(JsonNumberAgainstReference, FloatsAtTheEdges) {
  for (const double value : edgeValues<double>()) ASSERT_EQ(floatingText(value), referenceText(value)) << value;
}

TEST(JsonNumberAgainstReference, SinglesAtTheEdges) {
  for (const float value : edgeValues<float>()) ASSERT_EQ(floatingText(value), referenceText(value)) << value;
}

// Every value of both widths within 100,000 steps of each cut-off between
// the plain and the exponent form.
template <class T>
void compareAroundCutOffs() {
  for (const T cutOff : {static_cast<T>(1e-6), static_cast<T>(1e21)}) {
    T below = cutOff, above = cutOff;
    for (int i = 0; i < 100'000; ++i) {
      ASSERT_EQ(floatingText(below), referenceText(below)) << below;
      ASSERT_EQ(floatingText(above), referenceText(above)) << above;
      below = std::nextafter(below, T(0));
      above = std::nextafter(above, std::numeric_limits<T>::infinity());
    }
  }
}

TEST(JsonNumberAgainstReference, EveryValueNearTheCutOffs) {
  compareAroundCutOffs<float>();
  compareAroundCutOffs<double>();
}

// Random bit patterns cover every exponent evenly; random magnitudes between
// 1e-8 and 1e23 the plain form and its cut-offs more densely.
TEST(JsonNumberAgainstReference, RandomFloats) {
  std::mt19937_64 random(25);
  std::uniform_real_distribution<double> exponent(-8, 23);
  for (int i = 0; i < 2'000'000; ++i) {
    const uint64_t bits = random();
    const double value = fromBits<double>(bits);
    ASSERT_EQ(floatingText(value), referenceText(value)) << std::hex << bits;
    const double near = std::pow(10.0, exponent(random));
    ASSERT_EQ(floatingText(near), referenceText(near)) << near;
  }
}

// Whole numbers over small powers of two: values whose exact expansion is
// short, with every split of their digits around the point (more fraction
// digits than digits, none, either side of eight digits).
TEST(JsonNumberAgainstReference, ShortExactDecimals) {
  std::mt19937_64 random(25);
  for (int i = 0; i < 2'000'000; ++i) {
    const uint64_t whole = random() >> (14 + i % 50);
    const int halvings = static_cast<int>(random() % 24);
    const double value = std::ldexp(static_cast<double>(whole), -halvings);
    ASSERT_EQ(floatingText(value), referenceText(value)) << value;
    const auto single = std::ldexp(static_cast<float>(whole >> 26), -halvings);
    ASSERT_EQ(floatingText(single), referenceText(single)) << single;
  }
}

TEST(JsonNumberAgainstReference, RandomSingles) {
  std::mt19937 random(25);
  std::uniform_real_distribution<float> exponent(-8, 23);
  for (int i = 0; i < 2'000'000; ++i) {
    const auto bits = static_cast<uint32_t>(random());
    const float value = fromBits<float>(bits);
    ASSERT_EQ(floatingText(value), referenceText(value)) << std::hex << bits;
    const float near = std::pow(10.0f, exponent(random));
    ASSERT_EQ(floatingText(near), referenceText(near)) << near;
  }
}

std::string referenceIntegerText(int64_t value) {
  char out[kMaxScalarText];
  return std::string(out, referenceInteger(out, value));
}

// Every digit count from random magnitudes of each bit width, and the limits.
TEST(JsonNumberAgainstReference, Integers) {
  std::vector<int64_t> values = {0, 1, -1, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max() - 1, std::numeric_limits<int64_t>::min() + 1,
                                 99'999'999, 100'000'000, 9'999'999'999'999'999, 10'000'000'000'000'000};
  for (int64_t power = 1; power <= std::numeric_limits<int64_t>::max() / 10; power *= 10) {
    for (const int64_t v : {power - 1, power, power + 1, 10 * power - 1}) values.push_back(v);
  }
  for (const int64_t v : values) {
    ASSERT_EQ(integerText(v), referenceIntegerText(v)) << v;
    const auto negated = static_cast<int64_t>(0 - static_cast<uint64_t>(v));  // the smallest stays itself
    ASSERT_EQ(integerText(negated), referenceIntegerText(negated)) << v;
  }
  std::mt19937_64 random(25);
  for (int i = 0; i < 4'000'000; ++i) {
    const auto value = static_cast<int64_t>(random()) >> (i % 64);
    ASSERT_EQ(integerText(value), referenceIntegerText(value)) << value;
  }
}

}  // namespace
}  // namespace render

namespace render {
namespace {

std::string scaledText(bool negative, uint64_t magnitude, int scale) {
  char out[kMaxScalarText];
  return std::string(out, writeScaledJson(out, negative, magnitude, scale));
}

std::string referenceScaledText(bool negative, uint64_t magnitude, int scale) {
  char out[kMaxScalarText];
  return std::string(out, referenceScaled(out, negative, magnitude, scale));
}

// Every scale with magnitudes of every width, the powers of ten around the
// point, zero and the integer limits; both signs.
TEST(JsonNumberAgainstReference, ScaledDecimals) {
  std::vector<uint64_t> magnitudes = {0, 1, 9, 10, 99, 100, 101, 999'999'999, uint64_t{1} << 63,
                                      (uint64_t{1} << 63) - 1, (uint64_t{1} << 63) + 1, UINT64_MAX};
  for (uint64_t power = 1; power <= UINT64_MAX / 10; power *= 10) {
    for (const uint64_t v : {power - 1, power, power + 1}) magnitudes.push_back(v);
  }
  std::mt19937_64 random(25);
  for (int i = 0; i < 20'000; ++i) magnitudes.push_back(random() >> (i % 64));
  // Multiples of each power of ten up to 10^8 and their neighbours, up to the
  // top of the range, where a quotient by a reciprocal would go wrong first.
  for (uint64_t power = 10; power <= 100'000'000; power *= 10) {
    for (int i = 0; i < 2'000; ++i) {
      const uint64_t multiple = (random() >> (i % 40)) / power * power;
      for (const uint64_t v : {multiple - 1, multiple, multiple + 1}) magnitudes.push_back(v);
    }
    for (const uint64_t v : {UINT64_MAX / power * power - 1, UINT64_MAX / power * power}) magnitudes.push_back(v);
  }
  for (int scale = 0; scale <= kMaxScaledJsonScale; ++scale) {
    for (const uint64_t magnitude : magnitudes) {
      for (const bool negative : {false, true}) {
        ASSERT_EQ(scaledText(negative, magnitude, scale), referenceScaledText(negative, magnitude, scale))
            << (negative ? "-" : "") << magnitude << " scale " << scale;
      }
    }
  }
}

}  // namespace
}  // namespace render
