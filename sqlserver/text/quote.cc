/*
 * Builds a double-quoted, escaped copy of a text. quoteText decodes one character at a time and
 * hands it to appendEscapedRune, which picks its form. Bytes that do not decode bypass that choice
 * and go straight to appendHex.
 */
#include "sqlserver/text/quote.h"

#include <cstdint>

#include "sqlserver/text/printable.h"
#include "sqlserver/text/utf8.h"

namespace sqlserver {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first, with leading zeros: 0x1b in 4 digits
// starts at shift 12 and gives 001b.
void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t codePoint, std::string_view bytes) {
  // Comes before the printable test, since both characters are printable punctuation and a bare
  // quote would seem to end the text early.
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
  if (codePoint < 0x20) {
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

std::string quoteText(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  while (!value.empty()) {
    char32_t codePoint = 0;
    const size_t width = sqlserver::decodeUtf8(
        reinterpret_cast<const unsigned char*>(value.data()), value.size(), codePoint);
    if (width == 0) {
      // Each byte of a broken sequence is shown on its own; decoding resumes
      // at the next byte.
      out += "\\x";
      appendHex(out, static_cast<std::uint8_t>(value[0]), 2);
      value.remove_prefix(1);
      continue;
    }
    appendEscapedRune(out, codePoint, value.substr(0, width));
    value.remove_prefix(width);
  }
  out += '"';
  return out;
}

}  // namespace sqlserver
