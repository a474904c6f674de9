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
  const auto first = static_cast<unsigned char>(text[0]);
  if (first - unsigned{'0'} > 9 && first != '-' && first != '+') return std::nullopt;
  return parseSignedDigits(text);
}

}  // namespace render
