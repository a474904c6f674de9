#include "sqlserver/values/decimal_text.h"

#include <cstring>

#include "sqlserver/base/little_endian.h"

namespace sqlserver {
namespace {

// 2^128 has 39 decimal digits.
constexpr size_t kMaxDigits = 40;

// Digits of a magnitude of up to four 32-bit words, most significant first,
// by long division with 10^9, nine digits at a time from the right.
std::string_view wideDigits(uint32_t (&words)[4], char (&buf)[kMaxDigits]) {
  constexpr uint32_t kBillion = 1'000'000'000;
  size_t pos = kMaxDigits;
  bool more = true;
  while (more) {
    uint64_t rem = 0;
    more = false;
    for (uint32_t& word : words) {
      uint64_t cur = (rem << 32) | word;
      word = static_cast<uint32_t>(cur / kBillion);
      rem = cur % kBillion;
      more = more || word != 0;
    }
    // Inner groups keep their leading zeros; the leftmost group does not.
    for (int i = 0; i < 9 && (more || rem != 0 || pos == kMaxDigits); ++i) {
      buf[--pos] = static_cast<char>('0' + rem % 10);
      rem /= 10;
    }
  }
  return std::string_view(buf + pos, kMaxDigits - pos);
}

// The common case of a magnitude within 64 bits, laid out right to left in
// one pass so that it ends just before `end`: the scale's digits (zeros once
// the magnitude runs out), the point, the integer digits or a single 0, the
// sign. Returns where it begins.
char* scaledU64Before(char* end, bool negative, uint64_t magnitude, int scale) {
  char* p = end;
  if (scale > 0) {
    for (int i = 0; i < scale; ++i) {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    }
    *--p = '.';
  }
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  return p;
}

void appendScaledU64(bool negative, uint64_t magnitude, int scale, std::string& out) {
  char buf[kMaxDecimalText];
  char* end = buf + sizeof buf;
  const char* p = scaledU64Before(end, negative, magnitude, scale);
  out.append(p, static_cast<size_t>(end - p));
}

// Lays out what appendScaledDigits appends at `at`, which has room for it;
// returns its end.
char* writeScaledDigits(char* at, bool negative, std::string_view digits, int scale) {
  // Sign, integer part (at least "0"), point, zeros, digits.
  long beforePoint = static_cast<long>(digits.size()) - scale;
  size_t zeros = beforePoint < 0 ? static_cast<size_t>(-beforePoint) : 0;
  size_t integerDigits = beforePoint > 0 ? static_cast<size_t>(beforePoint) : 0;
  char* p = at;
  if (negative) *p++ = '-';
  if (integerDigits) {
    std::memcpy(p, digits.data(), integerDigits);
    p += integerDigits;
  } else {
    *p++ = '0';
  }
  if (scale <= 0) return p;
  *p++ = '.';
  std::memset(p, '0', zeros);
  p += zeros;
  std::memcpy(p, digits.data() + integerDigits, digits.size() - integerDigits);
  return p + (digits.size() - integerDigits);
}

}  // namespace

void appendScaledDigits(bool negative, std::string_view digits, int scale, std::string& out) {
  char text[kMaxDecimalText];
  out.append(text, static_cast<size_t>(writeScaledDigits(text, negative, digits, scale) - text));
}

void appendScaledInteger(int64_t value, int scale, std::string& out) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  appendScaledU64(value < 0, magnitude, scale, out);
}

void appendScaledMagnitude(bool negative, uint64_t magnitude, int scale, std::string& out) {
  appendScaledU64(negative && magnitude != 0, magnitude, scale, out);
}

std::string_view wideDecimalText(const uint8_t* bytes, size_t size, int scale, char (&text)[kMaxDecimalText]) {
  const bool negative = bytes[0] == 0;
  const size_t wordCount = (size - 1) / 4;
  uint32_t words[4] = {0, 0, 0, 0};  // most significant first
  for (size_t i = 0; i < wordCount; ++i) words[3 - i] = loadLittleEndian<uint32_t>(bytes + 1 + 4 * i);
  if (words[0] == 0 && words[1] == 0) {
    const uint64_t magnitude = (uint64_t{words[2]} << 32) | words[3];
    char* end = text + kMaxDecimalText;
    const char* p = scaledU64Before(end, negative && magnitude != 0, magnitude, scale);
    return std::string_view(p, static_cast<size_t>(end - p));
  }
  char digits[kMaxDigits];
  const std::string_view wide = wideDigits(words, digits);
  return std::string_view(text, static_cast<size_t>(writeScaledDigits(text, negative, wide, scale) - text));
}

bool appendDecimalValue(std::string_view bytes, int scale, std::string& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() == 5) {
    appendScaledMagnitude(p[0] == 0, loadLittleEndian<uint32_t>(p + 1), scale, out);
  } else if (bytes.size() == 9) {
    appendScaledMagnitude(p[0] == 0, loadLittleEndian<uint64_t>(p + 1), scale, out);
  } else if (bytes.size() == 13 || bytes.size() == 17) {
    char text[kMaxDecimalText];
    out.append(wideDecimalText(p, bytes.size(), scale, text));
  } else {
    return false;
  }
  return true;
}

}  // namespace sqlserver
