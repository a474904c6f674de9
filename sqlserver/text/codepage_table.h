// The layout of a code page table, shared by the generated tables
// (codepage_tables.cc), the conversion (codepage.cc) and the table tests.
#pragma once

#include <array>
#include <cstdint>

#include "sqlserver/text/codepage.h"

namespace sqlserver {

inline constexpr uint16_t kReplacementChar = 0xFFFD;

// One character already in UTF-8, so a single-byte lookup is a copy.
struct Utf8Char {
  uint8_t bytes[3];
  uint8_t length;
};

struct CodePage {
  int number;
  // Every byte's character; 0x00..0x7F stand for themselves, undefined bytes
  // and the opening bytes of double-byte pages hold U+FFFD.
  std::array<Utf8Char, 256> single;
  // Double-byte pages only (nullptr otherwise): pairRow[b] is 0 when b opens
  // no pair, else one more than the row of pairs that b opens. A row holds
  // the character of each next byte, U+FFFD where the pair is undefined.
  const uint8_t* pairRow;
  const uint16_t (*pairs)[256];
};

constexpr Utf8Char encodeUtf8(uint16_t c) {
  if (c < 0x80) return {{uint8_t(c), 0, 0}, 1};
  if (c < 0x800) return {{uint8_t(0xC0 | (c >> 6)), uint8_t(0x80 | (c & 0x3F)), 0}, 2};
  return {{uint8_t(0xE0 | (c >> 12)), uint8_t(0x80 | ((c >> 6) & 0x3F)), uint8_t(0x80 | (c & 0x3F))}, 3};
}

constexpr CodePage makeSingleBytePage(int number, const uint16_t (&high)[128]) {
  CodePage page{number, {}, nullptr, nullptr};
  for (int b = 0; b < 256; ++b) page.single[b] = encodeUtf8(b < 0x80 ? uint16_t(b) : high[b - 0x80]);
  return page;
}

template <std::size_t Rows>
constexpr CodePage makeDoubleBytePage(int number, const uint16_t (&high)[128],
                                      const uint8_t (&pairRow)[256],
                                      const uint16_t (&pairs)[Rows][256]) {
  CodePage page = makeSingleBytePage(number, high);
  page.pairRow = pairRow;
  page.pairs = pairs;
  return page;
}

extern const CodePage kCodePage437;
extern const CodePage kCodePage850;
extern const CodePage kCodePage874;
extern const CodePage kCodePage1250;
extern const CodePage kCodePage1251;
extern const CodePage kCodePage1252;
extern const CodePage kCodePage1253;
extern const CodePage kCodePage1254;
extern const CodePage kCodePage1255;
extern const CodePage kCodePage1256;
extern const CodePage kCodePage1257;
extern const CodePage kCodePage1258;
extern const CodePage kCodePage932;
extern const CodePage kCodePage936;
extern const CodePage kCodePage949;
extern const CodePage kCodePage950;

}  // namespace sqlserver
