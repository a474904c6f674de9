// Bytes that spell a decimal integer become that integer in the row object.
#pragma once

#include <cstdint>
#include <string_view>

namespace render {

// The integer a text spells, or none. A plain pair rather than
// std::optional: GCC keeps it in two registers where it copied an optional
// through the stack in every bytes and GUID writer it was inlined into.
struct IntegerText {
  int64_t value = 0;
  bool valid = false;

  explicit operator bool() const { return valid; }
  int64_t operator*() const { return value; }
};

// parseIntegerText for a text whose first byte is a sign or a digit.
IntegerText parseSignedDigits(std::string_view text);

// The integer that text denotes when it is one optional "+" or "-" followed by
// one or more ASCII digits (leading zeros allowed) within the signed 64-bit
// range, and nothing else; otherwise no value. Most bytes that reach this
// (a GUID's, a binary value's) are no number and tell so by their first byte,
// which is checked here, in the caller, before any call.
// Whether a byte is a sign or a digit, as the first byte of an integer's
// text must be: '+', '-' and the digits lie within 15 bytes from '+', so it
// is one range test and a bit of a mask of them.
inline bool isSignOrDigit(unsigned char byte) {
  const unsigned fromPlus = byte - unsigned{'+'};
  constexpr unsigned kSignsAndDigits = 1u << ('+' - '+') | 1u << ('-' - '+') | 0x3FFu << ('0' - '+');
  return fromPlus <= '9' - '+' && (kSignsAndDigits >> fromPlus & 1) != 0;
}

inline IntegerText parseIntegerText(std::string_view text) {
  if (text.empty() || !isSignOrDigit(static_cast<unsigned char>(text[0]))) return {};
  return parseSignedDigits(text);
}

}  // namespace render
