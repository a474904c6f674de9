#include "sqlserver/values/decimal_text.h"
#include "sqlserver/base/little_endian.h"

#include <cstring>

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
// one pass: the scale's digits (zeros once the magnitude runs out), the
// point, the integer digits or a single 0, the sign.
void appendScaledU64(bool negative, uint64_t magnitude, int scale, std::string& out) {
  char buf[kMaxDigits + 256 + 2];
  char* end = buf + sizeof buf;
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
  out.append(p, static_cast<size_t>(end - p));
}

}  // namespace

void appendScaledDigits(bool negative, std::string_view digits, int scale, std::string& out) {
  // Laid out in one piece: sign, integer part (at least "0"), point, zeros, digits.
  long beforePoint = static_cast<long>(digits.size()) - scale;
  size_t zeros = beforePoint < 0 ? static_cast<size_t>(-beforePoint) : 0;
  size_t integerDigits = beforePoint > 0 ? static_cast<size_t>(beforePoint) : 0;
  size_t start = out.size();
  out.resize(start + negative + (integerDigits ? integerDigits : 1) + (scale > 0) + zeros +
             (digits.size() - integerDigits));
  char* p = out.data() + start;
  if (negative) *p++ = '-';
  if (integerDigits) {
    std::memcpy(p, digits.data(), integerDigits);
    p += integerDigits;
  } else {
    *p++ = '0';
  }
  if (scale <= 0) return;
  *p++ = '.';
  std::memset(p, '0', zeros);
  p += zeros;
  std::memcpy(p, digits.data() + integerDigits, digits.size() - integerDigits);
}

void appendScaledInteger(int64_t value, int scale, std::string& out) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  appendScaledU64(value < 0, magnitude, scale, out);
}

bool appendDecimalValue(std::string_view bytes, int scale, std::string& out) {
  if (bytes.size() != 5 && bytes.size() != 9 && bytes.size() != 13 && bytes.size() != 17) return false;
  bool negative = bytes[0] == 0;
  size_t wordCount = (bytes.size() - 1) / 4;
  uint32_t words[4] = {0, 0, 0, 0};  // most significant first
  for (size_t i = 0; i < wordCount; ++i) {
    std::memcpy(&words[3 - i], bytes.data() + 1 + 4 * i, 4);  // little-endian wire, as on x86-64
  }
  if (words[0] == 0 && words[1] == 0) {
    uint64_t magnitude = (uint64_t{words[2]} << 32) | words[3];
    // A negative zero has no sign.
    appendScaledU64(negative && magnitude != 0, magnitude, scale, out);
    return true;
  }
  char buf[kMaxDigits];
  appendScaledDigits(negative, wideDigits(words, buf), scale, out);
  return true;
}

}  // namespace sqlserver
