/*
 * Turns an arbitrary byte string into one double-quoted piece of text. quoteValue walks the input
 * from the front: decodeRune reads one character, appendEscapedRune writes it as it is or escaped,
 * and the loop drops the bytes used. Width 0 from decodeRune is the signal for a broken sequence,
 * which is written byte by byte as hex.
 */
#include "cmd/value_quote.h"

#include <cstdint>

#include "cmd/printable.h"

namespace cmd {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

struct DecodedRune {
  char32_t codePoint;
  std::size_t width;  // 0 when the bytes at the start are not valid UTF-8
};

bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
DecodedRune decodeRune(std::string_view text) {
  auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byteAt(0);
  if (lead < 0x80) return {lead, 1};

  std::size_t width = 0;
  // Bounds for the second byte, narrowed below for four leads: E0 and F0 would otherwise admit
  // overlong forms, ED surrogates, F4 values above U+10FFFF.
  std::uint8_t secondLow = 0x80, secondHigh = 0xBF;
  char32_t codePoint = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return {0, 0};
  }
  if (text.size() < width) return {0, 0};
  if (byteAt(1) < secondLow || byteAt(1) > secondHigh) return {0, 0};
  for (std::size_t i = 1; i < width; ++i) {
    if (!isContinuation(byteAt(i))) return {0, 0};
    // Each continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    codePoint = (codePoint << 6) | (byteAt(i) & 0x3F);
  }
  return {codePoint, width};
}

// Highest digit first, padded with zeros to `digits`: 0x1B with 2 gives "1b", with 4 "001b".
void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t codePoint, std::string_view bytes) {
  if (codePoint == '"' || codePoint == '\\') {
    out += '\\';
    out += static_cast<char>(codePoint);
    return;
  }
  if (isPrintable(codePoint)) {
    out += bytes;
    return;
  }
  switch (codePoint) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (codePoint < 0x20 || codePoint == 0x7F) {
    out += "\\x";
    appendHex(out, codePoint, 2);
  } else if (codePoint < 0x10000) {
    out += "\\u";
    appendHex(out, codePoint, 4);
  } else {
    out += "\\U";
    appendHex(out, codePoint, 8);
  }
}

}  // namespace

std::string quoteValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  while (!value.empty()) {
    DecodedRune rune = decodeRune(value);
    if (rune.width == 0) {
      // Each byte of a broken sequence is shown on its own; decoding resumes
      // at the next byte.
      out += "\\x";
      appendHex(out, static_cast<std::uint8_t>(value[0]), 2);
      // At least one byte goes each round, so the loop ends: E2 82 41 becomes \xe2\x82A.
      value.remove_prefix(1);
      continue;
    }
    appendEscapedRune(out, rune.codePoint, value.substr(0, rune.width));
    value.remove_prefix(rune.width);
  }
  out += '"';
  return out;
}

}  // namespace cmd
