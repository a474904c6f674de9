#include "cmd/integer_syntax.h"

#include <limits>

#include "sqlserver/base/ascii.h"

namespace cmd {
namespace {

using sqlserver::asciiLower;

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// A "_" must stand between two digits, or between a base prefix and a digit.
bool underscoresWellPlaced(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  enum class Last { Start, Digit, Underscore, Other } last = Last::Start;
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (asciiLower(text[1]) == 'b' || asciiLower(text[1]) == 'o' || asciiLower(text[1]) == 'x')) {
    i = 2;
    last = Last::Digit;
    hex = asciiLower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (isDecimalDigit(c) || (hex && asciiLower(c) >= 'a' && asciiLower(c) <= 'f')) {
      last = Last::Digit;
    } else if (c == '_') {
      if (last != Last::Digit) return false;
      last = Last::Underscore;
    } else {
      if (last == Last::Underscore) return false;
      last = Last::Other;
    }
  }
  return last != Last::Underscore;
}

struct Magnitude {
  std::uint64_t value = 0;
  IntegerSyntaxError error = IntegerSyntaxError::None;
};

// The base a magnitude's prefix names ("0b", "0o", "0x", or a leading 0 for
// octal), the prefix taken off `text`.
unsigned takeBase(std::string_view& text) {
  if (text[0] != '0') return 10;
  const char prefix = text.size() >= 3 ? asciiLower(text[1]) : '\0';
  if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
    text.remove_prefix(2);
    return prefix == 'b' ? 2 : prefix == 'o' ? 8 : 16;
  }
  text.remove_prefix(1);
  return 8;
}

// A digit's value in any base up to 36; above that for any other character.
unsigned digitValue(char c) {
  if (isDecimalDigit(c)) return static_cast<unsigned>(c - '0');
  const char lower = asciiLower(c);
  if (lower >= 'a' && lower <= 'z') return static_cast<unsigned>(lower - 'a') + 10;
  return 36;
}

// Reads the unsigned part (after the sign). The first character that is not
// a digit of the base, or a magnitude above 2^64-1, ends the reading.
Magnitude readMagnitude(std::string_view text) {
  if (text.empty()) return {0, IntegerSyntaxError::ParseError};
  const std::string_view whole = text;
  const unsigned base = takeBase(text);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t cutoff = kMax / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : text) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const unsigned digit = digitValue(c);
    if (digit >= base) return {0, IntegerSyntaxError::ParseError};
    if (n >= cutoff) return {kMax, IntegerSyntaxError::OutOfRange};
    n *= base;
    const std::uint64_t next = n + digit;
    if (next < n) return {kMax, IntegerSyntaxError::OutOfRange};
    n = next;
  }
  if (underscores && !underscoresWellPlaced(whole)) return {0, IntegerSyntaxError::ParseError};
  return {n, IntegerSyntaxError::None};
}

}  // namespace

ParsedInteger parseInteger(std::string_view text) {
  if (text.empty()) return {0, IntegerSyntaxError::ParseError};
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  Magnitude magnitude = readMagnitude(text);
  if (magnitude.error == IntegerSyntaxError::ParseError) return {0, magnitude.error};

  constexpr std::uint64_t kSignedLimit = std::uint64_t{1} << 63;
  if (magnitude.error == IntegerSyntaxError::OutOfRange ||
      (!negative && magnitude.value >= kSignedLimit) || (negative && magnitude.value > kSignedLimit)) {
    return {0, IntegerSyntaxError::OutOfRange};
  }
  if (negative) {
    // Negating in unsigned arithmetic covers -2^63, which has no positive twin.
    return {static_cast<std::int64_t>(0 - magnitude.value), IntegerSyntaxError::None};
  }
  return {static_cast<std::int64_t>(magnitude.value), IntegerSyntaxError::None};
}

std::string_view describe(IntegerSyntaxError error) {
  switch (error) {
    case IntegerSyntaxError::ParseError: return "parse error";
    case IntegerSyntaxError::OutOfRange: return "value out of range";
    case IntegerSyntaxError::None: break;
  }
  return "";
}

}  // namespace cmd
