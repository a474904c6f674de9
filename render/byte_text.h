// Bytes that spell a decimal integer become that integer in the row object.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace render {

// parseIntegerText for a text whose first byte is a sign or a digit.
std::optional<int64_t> parseSignedDigits(std::string_view text);

// The integer that text denotes when it is one optional "+" or "-" followed by
// one or more ASCII digits (leading zeros allowed) within the signed 64-bit
// range, and nothing else; otherwise no value. Most bytes that reach this
// (a GUID's, a binary value's) are no number and tell so by their first byte,
// which is checked here, in the caller, before any call.
inline std::optional<int64_t> parseIntegerText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // '+', '-' and the digits lie within 15 bytes from '+': one range test
  // and a bit of a mask of them.
  const unsigned fromPlus = static_cast<unsigned char>(text[0]) - unsigned{'+'};
  constexpr unsigned kSignsAndDigits = 1u << ('+' - '+') | 1u << ('-' - '+') | 0x3FFu << ('0' - '+');
  if (fromPlus > '9' - '+' || (kSignsAndDigits >> fromPlus & 1) == 0) return std::nullopt;
  return parseSignedDigits(text);
}

}  // namespace render
