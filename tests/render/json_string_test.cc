// JSON strings as written for member names, text values and the error object.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <string_view>

#include <gtest/gtest.h>

#include "render/json_text.h"
#include "render/utf16_forms.h"
#include "sqlserver/text/codepage.h"
#include "sqlserver/text/utf16.h"
#include "sqlserver/text/utf8.h"

namespace render {
namespace {

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

size_t occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct StringCase {
  std::string text;
  std::string written;
};

TEST(JsonString, EscapesExactlyTheCharactersThatNeedIt) {
  const StringCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x08\x0c\x0b\x1f", R"("\u0001\u0008\u000c\u000b\u001f")"},
      {"<b> & </b>", R"("\u003cb\u003e \u0026 \u003c/b\u003e")"},
      {"a/b \x7f", "\"a/b \x7f\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a well-formed U+FFFD stays as it is
      {"\xe2\x80\xaa", "\"\xe2\x80\xaa\""},  // U+202A, next to the separators
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.text), c.written) << c.text;
}

TEST(JsonString, ReplacesEachByteThatDoesNotBeginWellFormedUtf8) {
  const StringCase cases[] = {
      {"\xc3\x28", R"("\ufffd(")"},                              // lead without continuation
      {"\x80", R"("\ufffd")"},                                   // lone continuation
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                         // overlong "/"
      {"\xc1\xbf", R"("\ufffd\ufffd")"},                         // overlong
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},               // overlong three-byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},               // surrogate U+D800
      {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},                      // U+D7FF is fine
      {"\xf0\x8f\xbf\xbf", R"("\ufffd\ufffd\ufffd\ufffd")"},     // overlong four-byte
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},     // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},              // U+10FFFF is fine
      {"\xf5\x80", R"("\ufffd\ufffd")"},
      {"\xff\xfe", R"("\ufffd\ufffd")"},
      {"\xe6\x97", R"("\ufffd\ufffd")"},                         // three-byte cut after two
      {"\xe6\x97x", R"("\ufffd\ufffdx")"},
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
      {"a\xe2\x80<", R"("a\ufffd\ufffd\u003c")"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.text), c.written) << c.written;
}

TEST(JsonString, LongTextsAreEscapedWholeAcrossInternalSlices) {
  // Characters straddle every 64 KiB slice boundary, one escape per byte elsewhere.
  std::string text;
  std::string expected = "\"";
  for (int i = 0; i < 70000; ++i) {
    text += "\xe6\x97\xa5<";
    expected += "\xe6\x97\xa5\\u003c";
  }
  text += "\xe6\x97";
  expected += "\\ufffd\\ufffd\"";
  EXPECT_EQ(jsonString(text), expected);
}

// Whatever the bytes, the escaped text (by either writer) fits the room the header promises and
// holds only well-formed UTF-8 without raw controls or HTML-special characters.
TEST(JsonString, AnyBytesGiveSafeTextWithinTheStatedRoom) {
  std::mt19937 random(7);
  const char alphabet[] = "a<>&\"\\\n\x01\x7f\xc3\xa9\xe2\x80\xa8\xed\xf0\x9f\x98\x80\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, '\0');
    for (char& c : text) {
      c = random() % 2 ? static_cast<char>(random()) : alphabet[random() % (sizeof alphabet - 1)];
    }
    std::vector<char> room(kMaxEscapedBytesPerByte * (text.size() + 3));
    char* out = room.data();
    const char* stop = escapeJsonText(out, text.data(), text.data() + text.size(), text.data() + text.size());
    ASSERT_EQ(stop, text.data() + text.size());

    const std::string escaped(room.data(), out);
    std::string quoted;
    appendJsonString(quoted, text);
    ASSERT_EQ(quoted, "\"" + escaped + "\"");
    // The writer for short texts (a GUID's bytes) gives the same bytes.
    std::vector<char> shortRoom(kMaxEscapedBytesPerByte * (text.size() + 3));
    char* shortEnd = escapeShortJsonText(shortRoom.data(), text.data(), text.size());
    ASSERT_EQ(std::string(shortRoom.data(), shortEnd), escaped) << quoted;
    for (unsigned char c : escaped) {
      ASSERT_TRUE(c >= 0x20 && c != '<' && c != '>' && c != '&') << quoted;
    }
    // Escaping the output again finds no ill-formed byte and no line separator.
    std::string again;
    appendJsonString(again, escaped);
    ASSERT_EQ(occurrences(again, "ufffd"), occurrences(escaped, "ufffd")) << quoted;
    ASSERT_EQ(occurrences(again, "u2028"), occurrences(escaped, "u2028")) << quoted;
  }
}

// Sixteen bytes (a GUID's) take a way of their own: random bytes, and bytes
// drawn from leads, continuations and specials so that well-formed and cut
// characters of every length fall at every place, the last byte included.
TEST(JsonString, SixteenBytesMatchTheGeneralEscaper) {
  std::mt19937 random(16);
  const char alphabet[] = "a<\"\x01\x7f\x80\xbf\xc2\xdf\xe0\xa0\xed\x9f\xef\xf0\x90\xf4\x8f\xf5\xe2\x80\xa8";
  for (int round = 0; round < 400000; ++round) {
    char text[16];
    for (char& c : text) c = round % 2 ? static_cast<char>(random()) : alphabet[random() % (sizeof alphabet - 1)];
    char general[kMaxEscapedBytesPerByte * (16 + 3)];
    char* generalEnd = general;
    escapeJsonText(generalEnd, text, text + 16, text + 16);
    char written[kMaxEscapedBytesPerByte * (16 + 3)];
    char* writtenEnd = escapeShortJsonText(written, text, 16);
    ASSERT_EQ(std::string(written, writtenEnd), std::string(general, generalEnd)) << jsonString(std::string(text, 16));
  }
}

// Three- and four-byte leads with one continuation too few, and with all of
// them, at every place, so that a lead cut short by the end of the sixteen
// bytes and one just whole at the end are both seen; two-byte characters
// beside them keep the block off the lone-byte way.
TEST(JsonString, SixteenBytesWithLeadsShortOfTheirContinuations) {
  const std::string_view characters[] = {"\xe4\xb8",         "\xe4\xb8\xad",         "\xf0\x9f\x8f",
                                         "\xf0\x9f\x8f\x9b", "\xe0\x80\x80",         "\xed\xa0\x80",
                                         "\xe2\x80\xa8",     "\xf4\x90\x80\x80", "\xe4\xb8\xc3\xa9"};
  for (const std::string_view character : characters) {
    for (size_t at = 0; at < 16; ++at) {
      for (const char filler : {'a', '\x80', '\xc3'}) {
        std::string text(16, filler);
        if (filler == '\xc3') text.replace(0, 2, "\xc3\xa9");
        text.replace(at, std::min(character.size(), 16 - at), character.substr(0, 16 - at));
        char general[kMaxEscapedBytesPerByte * (16 + 3)];
        char* generalEnd = general;
        escapeJsonText(generalEnd, text.data(), text.data() + 16, text.data() + 16);
        char written[kMaxEscapedBytesPerByte * (16 + 3)];
        char* writtenEnd = escapeShortJsonText(written, text.data(), 16);
        ASSERT_EQ(std::string(written, writtenEnd), std::string(general, generalEnd)) << jsonString(text);
      }
    }
  }
}

// The escaper copies plain runs in blocks; a special byte must be found at any
// place in a block and at any distance from the end. This reading goes one
// character at a time and knows nothing of blocks.
std::string escapedOneByOne(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length =
        sqlserver::decodeUtf8(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, c);
    char hex[16];
    if (length == 0) {
      out += "\\ufffd";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029) {
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
      out += hex;
    } else {
      out.append(text.substr(i, length));
    }
    i += length == 0 ? 1 : length;
  }
  return out + "\"";
}

TEST(JsonString, SpecialBytesAreFoundAtEveryPlaceInLongPlainRuns) {
  const std::string specials[] = {"\"", "\\", "\n", "\x1f", "<", ">", "&", "\x7f", "\xc3\xa9",
                                  "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "\xff", "\xe6\x97", std::string("\0", 1)};
  for (size_t length = 1; length <= 48; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const std::string& special : specials) {
        std::string text(length, 'p');
        text.replace(at, 1, special);
        ASSERT_EQ(jsonString(text), escapedOneByOne(text)) << length << " " << at;
      }
    }
  }
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 200, 'q');
    for (char& c : text) {
      if (random() % 23 == 0) c = static_cast<char>(random());
    }
    ASSERT_EQ(jsonString(text), escapedOneByOne(text));
  }
}

// What UTF-16 text must give: its UTF-8 form (stray surrogates as U+FFFD)
// through the general escaper.
std::string escapedUtf16(const std::vector<unsigned char>& bytes) {
  std::string utf8;
  EXPECT_TRUE(sqlserver::decodeUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), utf8)
                  .ok());
  std::string escaped(kMaxEscapedBytesPerByte * (utf8.size() + 3), '\0');
  char* end = escaped.data();
  escapeJsonText(end, utf8.data(), utf8.data() + utf8.size(), utf8.data() + utf8.size());
  escaped.resize(static_cast<size_t>(end - escaped.data()));
  return escaped;
}

// Every form this CPU runs (the portable one, SSE2's, SSSE3's, AVX2's) gives the same
// bytes on texts of every length up to a few blocks, mostly ASCII, mostly
// two-byte scripts, or any mix of the units that matter. The text and the
// room are held in buffers of their exact size, so that a read before or past
// the text, or a write past the stated room, is caught under the sanitizers.
TEST(JsonString, EveryUtf16FormMatchesDecodingThenEscaping) {
  const uint16_t special[] = {'"', '\\', '<', '>', '&', '\n', '\t', 0x01, 0x1F, 0x7F, 0x80, 0xE9, 0xFF, 0x100,
                              0x3B1, 0x7FF, 0x800, 0x2028, 0x2029, 0x6771, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF,
                              0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0x0122, 0x3C00, 0x2200};
  const auto forms = utf16JsonFormsOnThisCpu();
  std::mt19937 random(1616);
  for (int round = 0; round < 60000; ++round) {
    // Up to 100 units: past the 32 of the widest block, twice.
    const size_t length = random() % 100;
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < length; ++i) {
      uint16_t unit;
      switch (round % 4) {
        case 0:  // a name or a long plain run: mostly ASCII letters
          unit = random() % (round % 8 == 0 ? 80 : 6) ? static_cast<uint16_t>('a' + random() % 26)
                                                       : special[random() % std::size(special)];
          break;
        case 1:  // Cyrillic or Greek with spaces and now and then a special
          unit = random() % 8 ? static_cast<uint16_t>(random() % 2 ? 0x410 + random() % 64 : ' ')
                              : special[random() % std::size(special)];
          break;
        case 2:
          unit = special[random() % std::size(special)];
          break;
        default:  // any unit, or CJK (three bytes each) with now and then a special
          unit = round % 8 == 3 ? static_cast<uint16_t>(random())
                 : random() % 6 ? static_cast<uint16_t>(0x4E00 + random() % 0x5200)
                                : special[random() % std::size(special)];
      }
      bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
      bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    const std::string want = escapedUtf16(bytes);
    for (const auto& form : forms) {
      std::vector<char> room(kMaxEscapedBytesPerUnit * length + kEscapeSlack);
      char* end = form.write(room.data(), bytes.data(), length);
      ASSERT_EQ(std::string(room.data(), end), want) << form.name << ", round " << round;
    }
    // And the form chosen for the text's length.
    std::vector<char> room(kMaxEscapedBytesPerUnit * length + kEscapeSlack);
    ASSERT_EQ(std::string(room.data(), escapeUtf16Json(room.data(), bytes.data(), length)), want) << round;
  }
}

// Runs of ASCII, of a two-byte script (Cyrillic here) and of three-byte
// characters (CJK) each have a form of their own, for whole blocks and for
// the last units of a text: one or two units of every kind that matters at
// every place of texts on both sides of the block sizes, in buffers of exact
// size.
TEST(JsonString, Utf16RunsWithAUnitOfEachKindAtEveryPlace) {
  const uint16_t kinds[] = {'a',    '"',    '\\',   '\n',   0x01,   '<',    '&',    0x7F,   0x80,  0xE9,
                            0x3B1, 0x7FF, 0x800, 0x2027, 0x2028, 0x2029, 0x202A, 0x6771, 0xD7FF,
                            0xD83D, 0xDE00, 0xE000, 0xFFFF};
  const auto forms = utf16JsonFormsOnThisCpu();
  for (const uint16_t first : {uint16_t{'a'}, uint16_t{0x430}, uint16_t{0x4E00}}) {
    for (size_t length : {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 63, 64, 65, 97}) {
      for (size_t at = 0; at < length; ++at) {
        for (const uint16_t kind : kinds) {
          for (const size_t second : {length, at + 1, length - 1}) {
            std::vector<unsigned char> bytes;
            for (size_t i = 0; i < length; ++i) {
              const uint16_t unit = i == at || i == second ? kind : static_cast<uint16_t>(first + i % 26);
              bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
              bytes.push_back(static_cast<unsigned char>(unit >> 8));
            }
            const std::string want = escapedUtf16(bytes);
            for (const auto& form : forms) {
              std::vector<char> room(kMaxEscapedBytesPerUnit * length + kEscapeSlack);
              char* end = form.write(room.data(), bytes.data(), length);
              ASSERT_EQ(std::string(room.data(), end), want)
                  << form.name << ", " << length << " units from " << first << ", " << kind << " at " << at;
            }
          }
        }
      }
    }
  }
}

// Single-byte code page text goes through a table of each byte's escaped
// form, in blocks when it can: the same bytes as decoding it and escaping
// the UTF-8, at every length (the last bytes of a text take a way of their
// own) and with escapes at every place. Buffers of exact size, as above.
ByteEscapeTable escapeTableOf(const sqlserver::CodePage* page) {
  ByteEscapeTable table{};
  for (int b = 0; b < 256; ++b) {
    std::string utf8;
    const char byte = static_cast<char>(b);
    sqlserver::appendFromCodePage(page, std::string_view(&byte, 1), utf8);
    char text[kMaxEscapedBytesPerByte * 8];
    char* end = text;
    escapeJsonText(end, utf8.data(), utf8.data() + utf8.size(), utf8.data() + utf8.size());
    table[b].length = static_cast<uint8_t>(end - text);
    std::memcpy(table[b].text, text, table[b].length);
  }
  markLatin1UpperHalf(table);
  return table;
}

TEST(JsonString, SingleByteTextMatchesDecodingThenEscaping) {
  const uint8_t latin1General[5] = {0x09, 0x04, 0xd0, 0x00, 0x34};
  const sqlserver::CodePage* page = sqlserver::codePageForCollation(latin1General);
  ASSERT_EQ(sqlserver::codePageNumber(page), 1252);
  const ByteEscapeTable table = escapeTableOf(page);
  ASSERT_TRUE(table.latin1UpperHalf);
  const char alphabet[] = "\"\\<>&\n\t\x01\x7f\x80\x81\x96\x8c\xe9\xff";
  std::mt19937 random(1252);
  for (int round = 0; round < 60000; ++round) {
    std::vector<unsigned char> text(random() % 70);
    for (auto& c : text) {
      c = static_cast<unsigned char>(round % 3 == 0   ? random()
                                     : random() % 5 ? 'a' + random() % 26
                                                    : alphabet[random() % (sizeof alphabet - 1)]);
    }
    std::string utf8;
    sqlserver::appendFromCodePage(page, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                  utf8);
    std::string want(kMaxEscapedBytesPerByte * (utf8.size() + 3), '\0');
    char* wantEnd = want.data();
    escapeJsonText(wantEnd, utf8.data(), utf8.data() + utf8.size(), utf8.data() + utf8.size());
    want.resize(static_cast<size_t>(wantEnd - want.data()));

    std::vector<char> room(kMaxEscapedBytesPerByte * text.size() + kEscapeSlack);
    char* end = escapeSingleByteText(room.data(), text.data(), text.size(), table);
    ASSERT_EQ(std::string(room.data(), end), want) << "round " << round;
  }
}

TEST(JsonString, AppendsToWhatIsAlreadyThere) {
  std::string out = R"({"error":)";
  appendJsonString(out, "mssql: Invalid column name 'x'.");
  EXPECT_EQ(out, R"({"error":"mssql: Invalid column name 'x'.")");
}


// Only a page whose bytes 0xA0 to 0xFF are U+00A0 to U+00FF is marked for the
// widening forms; any other keeps the table for every byte.
TEST(JsonString, OnlyLatin1UpperHalvesAreMarked) {
  const uint8_t latin1General[5] = {0x09, 0x04, 0xd0, 0x00, 0x34};
  const uint8_t cyrillic[5] = {0x19, 0x04, 0xd0, 0x00, 0x00};
  const uint8_t greek[5] = {0x08, 0x04, 0xd0, 0x00, 0x00};
  EXPECT_TRUE(escapeTableOf(sqlserver::codePageForCollation(latin1General)).latin1UpperHalf);
  EXPECT_FALSE(escapeTableOf(sqlserver::codePageForCollation(cyrillic)).latin1UpperHalf);
  EXPECT_FALSE(escapeTableOf(sqlserver::codePageForCollation(greek)).latin1UpperHalf);
  ByteEscapeTable altered = escapeTableOf(sqlserver::codePageForCollation(latin1General));
  altered[0xFF].text[1] = 'x';
  markLatin1UpperHalf(altered);
  EXPECT_FALSE(altered.latin1UpperHalf);
}

// Every form of code page 1252 text this CPU runs writes what the table
// writes byte by byte: random texts of every length from 0 to 64 over every
// byte value, and over mixes that favour long runs of Latin-1 letters with
// now and then a byte of 0x80 to 0x9F or one that needs an escape (so that
// blocks stop at every place). Buffers of exact size, so that the sanitizer
// build catches a store past the room promised.
TEST(JsonString, Latin1FormsMatchTheTable) {
  const uint8_t latin1General[5] = {0x09, 0x04, 0xd0, 0x00, 0x34};
  const ByteEscapeTable table = escapeTableOf(sqlserver::codePageForCollation(latin1General));
  const std::vector<SingleByteTextForm> forms = latin1TextFormsOnThisCpu();
  ASSERT_EQ(std::string(forms[0].name), "table");
  const char odd[] = "\"\\<>&\n\x01\x7f\x80\x81\x8c\x96\x9f";
  std::mt19937 random(28591);
  for (int round = 0; round < 400; ++round) {
    for (size_t length = 0; length <= 64; ++length) {
      std::vector<unsigned char> text(length);
      for (auto& c : text) {
        const unsigned pick = random() % 16;
        c = static_cast<unsigned char>(round % 2 == 0 ? random()
                                       : pick < 7     ? 'a' + random() % 26
                                       : pick < 15    ? 0xA0 + random() % 0x60
                                                      : odd[random() % (sizeof odd - 1)]);
      }
      std::vector<char> wantRoom(kMaxEscapedBytesPerByte * length + kEscapeSlack);
      const std::string want(wantRoom.data(), forms[0].write(wantRoom.data(), text.data(), length, table));
      for (const SingleByteTextForm& form : forms) {
        std::vector<char> room(kMaxEscapedBytesPerByte * length + kEscapeSlack);
        const std::string got(room.data(), form.write(room.data(), text.data(), length, table));
        ASSERT_EQ(got, want) << form.name << ", round " << round << ", length " << length;
      }
      std::vector<char> room(kMaxEscapedBytesPerByte * length + kEscapeSlack);
      ASSERT_EQ(std::string(room.data(), escapeSingleByteText(room.data(), text.data(), length, table)), want);
    }
  }
}

// Every byte value at every place of a block and of a text's last bytes,
// alone among plain letters or among Latin-1 ones.
TEST(JsonString, Latin1FormsMatchTheTableForEveryByteAtEveryPlace) {
  const uint8_t latin1General[5] = {0x09, 0x04, 0xd0, 0x00, 0x34};
  const ByteEscapeTable table = escapeTableOf(sqlserver::codePageForCollation(latin1General));
  const std::vector<SingleByteTextForm> forms = latin1TextFormsOnThisCpu();
  for (size_t length : {1u, 7u, 8u, 15u, 16u, 17u, 23u, 31u, 32u, 33u}) {
    for (unsigned filler : {0x61u, 0xE9u}) {
      for (size_t at = 0; at < length; ++at) {
        for (unsigned byte = 0; byte < 256; ++byte) {
          std::vector<unsigned char> text(length, static_cast<unsigned char>(filler));
          text[at] = static_cast<unsigned char>(byte);
          std::vector<char> wantRoom(kMaxEscapedBytesPerByte * length + kEscapeSlack);
          const std::string want(wantRoom.data(), forms[0].write(wantRoom.data(), text.data(), length, table));
          for (const SingleByteTextForm& form : forms) {
            std::vector<char> room(kMaxEscapedBytesPerByte * length + kEscapeSlack);
            ASSERT_EQ(std::string(room.data(), form.write(room.data(), text.data(), length, table)), want)
                << form.name << ", length " << length << ", byte " << byte << " at " << at;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace render
