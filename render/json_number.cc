// JSON numbers: integers in plain decimal; floats with the shortest digits
// that read back to the same value at its own width, in plain form between
// 1e-6 and 1e21 and in exponent form outside.
#include <charconv>
#include <cmath>
#include <cstring>

#include "render/json_text.h"

namespace render {
namespace {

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
  const ShortestDigits digits = shortestDigits(magnitude);
  const bool exponentForm = magnitude < static_cast<T>(1e-6) || magnitude >= static_cast<T>(1e21);
  return exponentForm ? writeExponentForm(out, digits) : writePlainForm(out, digits);
}

}  // namespace

char* writeJsonInteger(char* out, int64_t value) {
  return std::to_chars(out, out + kMaxScalarText, value).ptr;
}

char* writeJsonSingle(char* out, float value) { return writeFloating(out, value); }

char* writeJsonFloat(char* out, double value) { return writeFloating(out, value); }

}  // namespace render
