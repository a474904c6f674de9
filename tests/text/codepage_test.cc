/*
 * Tests how a five-byte collation selects a code page and how bytes in that page are converted to
 * UTF-8. The selection test checks the chosen page's number, while the conversion tests get their
 * page from a helper that goes through the same lookup, so a broken lookup shows up in them as
 * well. A null page is a valid result: it means that bytes pass through unchanged, and its number
 * is reported as 0.
 */
#include "sqlserver/text/codepage.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace sqlserver {
namespace {

// A collation as it arrives: the LCID/flags word little-endian, then the sort id.
std::array<uint8_t, 5> collation(uint32_t word, uint8_t sortId) {
  // The casts keep the low eight bits of each shifted word, so 0x00D00409 becomes 09 04 D0 00,
  // followed by the sort id.
  return {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24), sortId};
}

int pageNumberFor(uint32_t word, uint8_t sortId) {
  // The temporary array lives until the end of the full expression, so the pointer from data()
  // stays valid during the lookup.
  return codePageNumber(codePageForCollation(collation(word, sortId).data()));
}

const CodePage* page(int number) {
  // Sort ids or LCIDs that select each page, so conversions go through the
  // same lookup the column decoder uses.
  struct Pick {
    int number;
    uint32_t lcid;
    uint8_t sortId;
  };
  // Page 1258 is picked by its LCID with sort id 0; the other rows leave the LCID at 0 and rely on
  // the sort id.
  constexpr Pick picks[] = {
      {437, 0, 30},   {850, 0, 40},   {874, 0, 204},  {1250, 0, 80},  {1251, 0, 104},
      {1252, 0, 52},  {1253, 0, 112}, {1254, 0, 128}, {1255, 0, 136}, {1256, 0, 144},
      {1257, 0, 152}, {1258, 0x042A, 0}, {932, 0, 192}, {936, 0, 198}, {949, 0, 194},
      {950, 0, 196},
  };
  for (const Pick& pick : picks) {
    if (pick.number == number) return codePageForCollation(collation(pick.lcid, pick.sortId).data());
  }
  // A null page would make the conversion pass bytes through, so a number missing from the table
  // is recorded as a failure rather than left to look like a pass-through collation.
  ADD_FAILURE() << "no collation picks code page " << number;
  return nullptr;
}

std::string converted(const CodePage* page, const std::string& bytes) {
  std::string out;
  appendFromCodePage(page, bytes, out);
  return out;
}

struct SelectionCase {
  const char* name;
  uint32_t word;  // LCID in the low 20 bits, flags and version above
  uint8_t sortId;
  int codePage;   // 0: none, bytes pass through
};

// A known sort id wins, an unknown one falls back to the LCID, and an unknown LCID gives 1252.
// Just the low 20 bits count as LCID: 0xFFF00411 reduces to 0x00411 and gives 932, but 0x20411
// keeps its extra bit, matches no entry and ends at 1252.
TEST(CodePageForCollation, SortIdFirstThenLcid) {
  const SelectionCase cases[] = {
      {"zero collation", 0, 0, 1252},
      {"sort id 52", 0, 52, 1252},
      {"sort id beats the LCID", 0x0411, 52, 1252},
      {"sort id beats a pass-through LCID", 0x0439, 52, 1252},
      {"sort id 30 and 34", 0x0411, 30, 437},
      {"sort id 34", 0, 34, 437},
      {"sort id 35 is unknown: LCID decides", 0x0411, 35, 932},
      {"sort id 43 is unknown: LCID decides", 0x0419, 43, 1251},
      {"sort id 44", 0, 44, 850},
      {"sort id 49", 0, 49, 850},
      {"sort id 61", 0, 61, 850},
      {"sort id 75", 0, 75, 1252},
      {"sort id 186", 0, 186, 1252},
      {"sort id 217", 0, 217, 1252},
      {"sort id 96", 0, 96, 1250},
      {"sort id 108", 0, 108, 1251},
      {"sort id 121", 0, 121, 1253},
      {"sort id 124", 0, 124, 1253},
      {"sort id 130", 0, 130, 1254},
      {"sort id 138", 0, 138, 1255},
      {"sort id 146", 0, 146, 1256},
      {"sort id 160", 0, 160, 1257},
      {"sort id 200", 0, 200, 932},
      {"sort id 201", 0, 201, 949},
      {"sort id 202", 0, 202, 950},
      {"sort id 203", 0, 203, 936},
      {"sort id 206", 0, 206, 874},
      {"LCID 0x0409 (English)", 0x0409, 0, 1252},
      {"LCID 0x0411 (Japanese)", 0x0411, 0, 932},
      {"LCID with sort bits 0x10411", 0x10411, 0, 932},
      {"flag and version bits ignored", 0xFFF00411, 0, 932},
      {"flags on a plain LCID", 0x00D00409, 0, 1252},
      {"LCID 0x0012", 0x0012, 0, 949},
      {"LCID 0x001E", 0x001E, 0, 874},
      {"LCID 0x4001", 0x4001, 0, 1256},
      {"LCID 0x0429", 0x0429, 0, 1256},
      {"LCID 0x0C1A", 0x0C1A, 0, 1251},
      {"LCID 0x30404", 0x30404, 0, 950},
      {"LCID 0x7C04", 0x7C04, 0, 950},
      {"LCID 0x1040E", 0x1040E, 0, 1250},
      {"LCID 0x104E", 0x104E, 0, 1250},
      {"LCID 0x0408", 0x0408, 0, 1253},
      {"LCID 0x040D", 0x040D, 0, 1255},
      {"LCID 0x0443", 0x0443, 0, 1254},
      {"LCID 0x0827", 0x0827, 0, 1257},
      {"LCID 0x042A", 0x042A, 0, 1258},
      {"LCID 0x20804", 0x20804, 0, 936},
      {"LCID 0x1004", 0x1004, 0, 936},
      {"LCID 0x0439 has none", 0x0439, 0, 0},
      {"LCID 0x045A has none", 0x045A, 0, 0},
      {"LCID 0x0465 has none", 0x0465, 0, 0},
      {"pass-through LCID with flags", 0x00F00465, 0, 0},
      {"unknown LCID", 0x0436, 0, 1252},
      {"sort bits make another LCID", 0x20411, 0, 1252},
  };
  for (const SelectionCase& c : cases) {
    EXPECT_EQ(pageNumberFor(c.word, c.sortId), c.codePage) << c.name;
  }
}

struct ConversionCase {
  int codePage;
  std::string bytes;
  std::string utf8;
};

// Besides defined characters, the rows pin down that an undefined single byte becomes one U+FFFD,
// and that a two-byte sequence without a mapping becomes one U+FFFD as well, not two.
TEST(AppendFromCodePage, KnownCharactersOfEachPage) {
  const ConversionCase cases[] = {
      {1252, "caf\xE9", "caf\u00E9"},
      {1252, "\x80 5", "\u20AC 5"},
      {1252, "\x81\x8D\x8F\x90\x9D", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {437, "\xB0\xE0", "\u2591\u03B1"},
      {850, "\xD5\xD0", "\u0131\u00F0"},
      {874, "\xA1\xDB", "\u0E01\uFFFD"},
      {1250, "\x8A\xC3", "\u0160\u0102"},
      {1251, "\xC0\xE0", "\u0410\u0430"},
      {1253, "\xC1\xAA", "\u0391\uFFFD"},
      {1254, "\xD0", "\u011E"},
      {1255, "\xE0\xCA", "\u05D0\uFFFD"},
      {1256, "\xC7", "\u0627"},
      {1257, "\xC0\xA1", "\u0104\uFFFD"},
      {1258, "\xD5", "\u01A0"},
      {932, "\x82\xA0\x88\x9F", "\u3042\u4E9C"},
      {932, "\xB1", "\uFF71"},                       // half-width katakana is one byte
      {932, "\x80\xA0\xFD", "\uFFFD\uFFFD\uFFFD"},  // undefined single bytes
      {932, "\xF0\x40", "\uFFFD"},                   // user-defined area
      {936, "\xB0\xA1", "\u554A"},
      {936, "\x80", "\u20AC"},
      {949, "\xB0\xA1\x81\x41", "\uAC00\uAC02"},
      {950, "\xA4\x40\xA3\xE1", "\u4E00\u20AC"},
      {950, "\xA1\x45\xF9\xF9", "\u2027\u2550"},
      {950, "\xC6\xA1", "\uFFFD"},  // an ETEN extension, not part of Windows 950
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(converted(page(c.codePage), c.bytes), c.utf8) << "code page " << c.codePage;
  }
}

// An opening byte consumes the byte after it whether or not the pair is defined. In page 932, 82
// 20 78 therefore gives U+FFFD and then "x": the blank is swallowed with the opening byte.
TEST(AppendFromCodePage, OpeningBytes) {
  const ConversionCase cases[] = {
      {932, "ab\x82", "ab\uFFFD"},                      // opening byte at the end
      {932, "\x82 x", "\uFFFDx"},                       // no pair: one U+FFFD for both
      {932, "\x81@", "\u3000"},                         // the next byte is taken even when ASCII
      {932, "\x85\x40\xA0", "\uFFFD\uFFFD"},            // 0x85 opens no defined pair; 0xA0 is undefined
      {936, "\x81\x7F", "\uFFFD"},
      {949, "\xFE\xA1", "\uFFFD"},                      // opening byte with no pairs at all
      {950, "\x81\x40", "\uFFFD"},
      {950, "\xA4", "\uFFFD"},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(converted(page(c.codePage), c.bytes), c.utf8) << "code page " << c.codePage;
  }
}

TEST(AppendFromCodePage, AsciiRunsAroundOtherBytes) {
  // Runs longer than the 8-byte block with a character at every offset, so
  // the bulk copy hands over to the table at every position.
  for (int number : {1252, 932}) {
    for (size_t at = 0; at < 20; ++at) {
      std::string bytes(20, 'x'), expected(20, 'x');
      // In page 1252 one byte replaces one "x" and the input stays 20 bytes long. In page 932 two
      // bytes replace it, so the input grows to 21 and the ASCII after the pair starts one byte
      // later.
      if (number == 1252) {
        bytes[at] = '\xE9';
        expected.replace(at, 1, "\u00E9");
      } else {
        bytes.replace(at, 1, "\x88\x9F");
        expected.replace(at, 1, "\u4E9C");
      }
      EXPECT_EQ(converted(page(number), bytes), expected) << number << " at " << at;
    }
  }
}

TEST(AppendFromCodePage, NoCodePagePassesBytesThrough) {
  const CodePage* none = codePageForCollation(collation(0x0439, 0).data());
  ASSERT_EQ(none, nullptr);
  // The explicit length keeps the NUL and the "z" after it; without it the string would end at the
  // NUL. The bytes are not valid UTF-8 either, so any conversion would show.
  std::string bytes("\xE9\xFF\x00z", 4);
  EXPECT_EQ(converted(none, bytes), bytes);
}

TEST(AppendFromCodePage, AppendsToWhatIsThere) {
  std::string out = "id=";
  // Two calls with different pages write to the same string, so each must append after what is
  // there and not clear or overwrite it.
  appendFromCodePage(page(1252), "\xE9", out);
  appendFromCodePage(page(932), "\x82\xA0", out);
  EXPECT_EQ(out, "id=\u00E9\u3042");
}

}  // namespace
}  // namespace sqlserver
