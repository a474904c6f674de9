// Checks the generated code page tables against the published Windows
// mappings: pair counts, opening-byte ranges and undefined single bytes.
#include <gtest/gtest.h>

#include "sqlserver/text/codepage_table.h"

namespace sqlserver {
namespace {

// The character a table entry stands for, read back from its UTF-8 form.
uint32_t charOf(const Utf8Char& c) {
  // Any length other than 1 or 2 is read as three bytes, so the result stays within 16 bits. The
  // euro sign, E2 82 AC, gives 0x2000 | 0x80 | 0x2C = 0x20AC.
  switch (c.length) {
    case 1: return c.bytes[0];
    case 2: return (c.bytes[0] & 0x1Fu) << 6 | (c.bytes[1] & 0x3Fu);
    default: return (c.bytes[0] & 0x0Fu) << 12 | (c.bytes[1] & 0x3Fu) << 6 | (c.bytes[2] & 0x3Fu);
  }
}

// Both tests over table entries use this to reject characters that have no fixed public meaning or
// are no characters at all.
bool privateUseOrSurrogate(uint32_t c) { return (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xE000 && c <= 0xF8FF); }

struct PageFacts {
  const CodePage* page;
  int number;
  int undefinedSingles;  // among bytes that open no pair
};

// ASCII bytes must map to themselves, so the undefined ones lie at 0x80 and above. In page 949 the
// opening bytes fill 0x81 to 0xFE, which leaves 0x80 and 0xFF as its 2.
const PageFacts kPages[] = {
    {&kCodePage437, 437, 0},    {&kCodePage850, 850, 0},    {&kCodePage874, 874, 31},
    {&kCodePage1250, 1250, 5},  {&kCodePage1251, 1251, 1},  {&kCodePage1252, 1252, 5},
    {&kCodePage1253, 1253, 17}, {&kCodePage1254, 1254, 7},  {&kCodePage1255, 1255, 23},
    {&kCodePage1256, 1256, 0},  {&kCodePage1257, 1257, 12}, {&kCodePage1258, 1258, 9},
    {&kCodePage932, 932, 5},    {&kCodePage936, 936, 1},    {&kCodePage949, 949, 2},
    {&kCodePage950, 950, 2},
};

// pairRow is null for pages without pairs, so that check has to come first. Row numbers start at
// 1, and 0 marks a byte that opens nothing.
bool opens(const CodePage& page, int b) { return page.pairRow != nullptr && page.pairRow[b] != 0; }

TEST(CodePageTables, SingleBytes) {
  for (const PageFacts& facts : kPages) {
    const CodePage& page = *facts.page;
    EXPECT_EQ(page.number, facts.number);
    int undefined = 0;
    for (int b = 0; b < 256; ++b) {
      uint32_t c = charOf(page.single[b]);
      if (b < 0x80) {
        EXPECT_EQ(c, uint32_t(b)) << facts.number << " byte " << b;
      }
      EXPECT_FALSE(privateUseOrSurrogate(c)) << facts.number << " byte " << b;
      if (opens(page, b)) {
        // An opening byte has no meaning alone. Its U+FFFD is required here and kept out of the
        // undefined count.
        EXPECT_EQ(c, 0xFFFDu) << facts.number << " opening byte " << b;
      } else if (c == 0xFFFD) {
        ++undefined;
      }
    }
    EXPECT_EQ(undefined, facts.undefinedSingles) << facts.number;
  }
}

struct DoubleByteFacts {
  const CodePage* page;
  int pairs;
  // Both ends of a range are inclusive.
  std::vector<std::pair<int, int>> openingRanges;
};

TEST(CodePageTables, PairCountsAndOpeningBytes) {
  const DoubleByteFacts pages[] = {
      {&kCodePage932, 7724, {{0x81, 0x9F}, {0xE0, 0xFC}}},
      {&kCodePage936, 21791, {{0x81, 0xFE}}},
      {&kCodePage949, 17048, {{0x81, 0xFE}}},
      {&kCodePage950, 13503, {{0x81, 0xFE}}},
  };
  for (const DoubleByteFacts& facts : pages) {
    const CodePage& page = *facts.page;
    ASSERT_NE(page.pairRow, nullptr) << page.number;
    int pairs = 0;
    for (int b = 0; b < 256; ++b) {
      bool inRange = false;
      for (auto [first, last] : facts.openingRanges) inRange |= b >= first && b <= last;
      EXPECT_EQ(opens(page, b), inRange) << page.number << " byte " << b;
      if (!opens(page, b)) continue;
      for (int next = 0; next < 256; ++next) {
        // The 1 is taken off because row 0 is reserved for "opens no pair"; opens() has ruled that
        // value out.
        uint16_t c = page.pairs[page.pairRow[b] - 1][next];
        EXPECT_FALSE(privateUseOrSurrogate(c)) << page.number << " pair " << b << "," << next;
        if (c != 0xFFFD) ++pairs;
      }
    }
    EXPECT_EQ(pairs, facts.pairs) << page.number;
  }
}

TEST(CodePageTables, SingleBytePagesHaveNoPairs) {
  for (const PageFacts& facts : kPages) {
    // Of the numbers in kPages, just the four double-byte pages fall between 932 and 950.
    if (facts.number >= 932 && facts.number <= 950) continue;
    EXPECT_EQ(facts.page->pairRow, nullptr) << facts.number;
  }
}

}  // namespace
}  // namespace sqlserver
