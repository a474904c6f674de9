// JSON strings: quotation marks, the short escapes, the escapes that keep the
// text safe inside HTML and JavaScript, and one U+FFFD per byte that does not
// begin well-formed UTF-8.
#include <algorithm>
#include <array>
#include <cstring>

#include "render/json_text.h"
#include "sqlserver/utf8.h"

namespace render {
namespace {

// What happens to each byte value when it starts a character.
enum : uint8_t {
  kCopy = 0,
  kHexEscape = 1,   // "\u00XX"
  kMultiByte = 2,   // 0x80 and above: decide after decoding the sequence
  // any other value is the letter of a two-byte escape ("\n", "\"", ...)
};

constexpr std::array<uint8_t, 256> makeEscapeTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kHexEscape;
  for (int c = 0x80; c < 0x100; ++c) table[c] = kMultiByte;
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  // Kept out of the text so a document pasted into HTML or a script stays inert.
  table['<'] = kHexEscape;
  table['>'] = kHexEscape;
  table['&'] = kHexEscape;
  return table;
}

constexpr std::array<uint8_t, 256> kEscape = makeEscapeTable();
constexpr char kHexDigits[] = "0123456789abcdef";

char* writeUnicodeEscape(char* out, const char (&hex)[5]) {
  *out++ = '\\';
  *out++ = 'u';
  std::memcpy(out, hex, 4);
  return out + 4;
}

// One character of 0x80 or above; returns the position after it.
const unsigned char* escapeMultiByte(char*& out, const unsigned char* in, const unsigned char* end) {
  char32_t codePoint;
  const size_t length = sqlserver::decodeUtf8(in, static_cast<size_t>(end - in), codePoint);
  if (length == 0) {
    out = writeUnicodeEscape(out, "fffd");
    return in + 1;
  }
  // U+2028 and U+2029 end a line in JavaScript source.
  if (length == 3 && in[0] == 0xE2 && in[1] == 0x80 && (in[2] == 0xA8 || in[2] == 0xA9)) {
    out = writeUnicodeEscape(out, in[2] == 0xA8 ? "2028" : "2029");
    return in + 3;
  }
  std::memcpy(out, in, length);
  out += length;
  return in + length;
}

}  // namespace

const char* escapeJsonText(char*& out, const char* text, const char* stop, const char* textEnd) {
  auto in = reinterpret_cast<const unsigned char*>(text);
  const auto limit = reinterpret_cast<const unsigned char*>(stop);
  const auto end = reinterpret_cast<const unsigned char*>(textEnd);
  while (in < limit) {
    const unsigned char* run = in;
    while (in < limit && kEscape[*in] == kCopy) ++in;
    std::memcpy(out, run, static_cast<size_t>(in - run));
    out += in - run;
    if (in == limit) break;

    const uint8_t action = kEscape[*in];
    if (action == kMultiByte) {
      in = escapeMultiByte(out, in, end);
    } else if (action == kHexEscape) {
      const char hex[5] = {'0', '0', kHexDigits[*in >> 4], kHexDigits[*in & 0xF], 0};
      out = writeUnicodeEscape(out, hex);
      ++in;
    } else {
      *out++ = '\\';
      *out++ = static_cast<char>(action);
      ++in;
    }
  }
  return reinterpret_cast<const char*>(in);
}

void appendJsonString(std::string& out, std::string_view text) {
  // Escaped in slices so a huge text never needs room for its worst case at once.
  constexpr size_t kSlice = 64 * 1024;
  out.push_back('"');
  const char* in = text.data();
  const char* end = in + text.size();
  while (in < end) {
    const char* stop = in + std::min(static_cast<size_t>(end - in), kSlice);
    const size_t start = out.size();
    out.resize(start + kMaxEscapedBytesPerByte * (static_cast<size_t>(stop - in) + 3));
    char* cursor = out.data() + start;
    in = escapeJsonText(cursor, in, stop, end);
    out.resize(static_cast<size_t>(cursor - out.data()));
  }
  out.push_back('"');
}

}  // namespace render
