/*
 * Tests conversion between UTF-16LE bytes and UTF-8 in both directions. Small helpers build the
 * wire bytes from code units and run one conversion into an empty string, so the tables can state
 * plain input and output. Malformed text is replaced with U+FFFD and is no error; the one failure
 * tested is an odd number of bytes when decoding. The last test joins both directions over every
 * encodable character.
 */
#include "sqlserver/text/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace sqlserver {
namespace {

// Builds UTF-16LE bytes from code units.
std::string units(std::initializer_list<uint16_t> list) {
  std::string bytes;
  for (uint16_t unit : list) {
    // The low byte goes first whatever the host's byte order, so 0x20AC is written as AC 20.
    bytes.push_back(char(unit & 0xFF));
    bytes.push_back(char(unit >> 8));
  }
  return bytes;
}

std::string decoded(const std::string& bytes) {
  std::string out;
  Status status = decodeUtf16(bytes, out);
  // A failed decode is reported here, and the caller's comparison still runs on whatever was left
  // in out.
  EXPECT_TRUE(status.ok()) << status.error();
  return out;
}

std::string encoded(const std::string& utf8) {
  std::string out;
  encodeUtf16le(utf8, out);
  return out;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string utf8;
};

// A surrogate without its partner becomes one U+FFFD and the unit after it is read afresh. In D800
// D83D DE00 the first unit is replaced, and the other two still combine to U+1F600.
TEST(DecodeUtf16, ConvertsCodeUnitsAndSurrogates) {
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"ascii", units({'a', 'b'}), "ab"},
      {"nul is kept", units({'a', 0, 'b'}), std::string("a\0b", 3)},
      {"two-byte boundaries", units({0x80, 0x7FF}), "\u0080\u07FF"},
      {"three-byte boundaries", units({0x800, 0xFFFF}), "\u0800\xEF\xBF\xBF"},
      {"pair becomes one char", units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"highest pair", units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
      {"lone high then A", units({0xD800, 'A'}), "\uFFFDA"},
      {"lone low", units({0xDC00, 'A'}), "\uFFFDA"},
      {"high at the end", units({'A', 0xD800}), "A\uFFFD"},
      {"low before high", units({0xDC00, 0xD800}), "\uFFFD\uFFFD"},
      {"high, high, low", units({0xD800, 0xD83D, 0xDE00}), "\uFFFD\xF0\x9F\x98\x80"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(decoded(c.bytes), c.utf8) << c.name;
}

TEST(DecodeUtf16, NonAsciiInsideLongAsciiRuns) {
  // Runs of every length up to three 8-unit blocks, broken at every offset,
  // so the bulk copies (8 and 4 units) hand over to the per-unit path at
  // every position.
  for (size_t length = 1; length <= 24; ++length) {
    for (size_t at = 0; at < length; ++at) {
      std::string bytes, expected;
      for (size_t i = 0; i < length; ++i) {
        // With at most 24 units the letters run from "a" to "x", so the unit at the chosen offset
        // is the one non-ASCII unit of the run.
        uint16_t unit = i == at ? 0xE9 : uint16_t('a' + i);
        bytes += units({unit});
        expected += i == at ? "\u00E9" : std::string(1, char('a' + i));
      }
      // For every third offset a surrogate pair follows the run, so the end of the ASCII part is
      // also tested with more input behind it.
      if (at % 3 == 0) {
        bytes += units({0xD83D, 0xDE00});
        expected += "\xF0\x9F\x98\x80";
      }
      EXPECT_EQ(decoded(bytes), expected) << "non-ASCII at " << at << " of " << length;
    }
  }
}

TEST(DecodeUtf16, AppendsToWhatIsThere) {
  std::string out = "x=";
  ASSERT_TRUE(decodeUtf16(units({0x4E2D, '!'}), out).ok());
  EXPECT_EQ(out, "x=\u4E2D!");
}

// The length is checked before anything is appended: even with 17 bytes, where eight whole units
// could be decoded, the output stays as it was.
TEST(DecodeUtf16, OddByteCountFailsAndLeavesOutputAlone) {
  for (size_t size : {1u, 3u, 17u}) {
    std::string out = "kept";
    Status status = decodeUtf16(std::string(size, 'a'), out);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Invalid TDS stream: Invalid UCS2 encoding: Illegal UCS2 string length: " +
                                  std::to_string(size));
    EXPECT_EQ(out, "kept");
  }
}

struct EncodeCase {
  const char* name;
  std::string utf8;
  std::string bytes;
};

TEST(EncodeUtf16le, ConvertsWellFormedUtf8) {
  const EncodeCase cases[] = {
      {"ascii", "SELECT 1", units({'S', 'E', 'L', 'E', 'C', 'T', ' ', '1'})},
      {"two and three bytes", "\u00E9\u20AC", units({0xE9, 0x20AC})},
      {"astral as a pair", "\xF0\x9F\x98\x80", units({0xD83D, 0xDE00})},
      {"highest char", "\xF4\x8F\xBF\xBF", units({0xDBFF, 0xDFFF})},
      {"nul", std::string("\0", 1), units({0})},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(encoded(c.utf8), c.bytes) << c.name;
}

// The replacement is per byte, not per sequence, and reading resumes at the very next byte. C3 C3
// A9 therefore gives U+FFFD for the first lead byte and then U+00E9 from the remaining two.
TEST(EncodeUtf16le, EachByteOfABadSequenceBecomesOneReplacement) {
  constexpr uint16_t R = 0xFFFD;
  const EncodeCase cases[] = {
      {"stray continuation", "a\x80z", units({'a', R, 'z'})},
      {"byte never in UTF-8", "\xFF\xFE", units({R, R})},
      {"overlong two bytes", "\xC0\x80", units({R, R})},
      {"overlong three bytes", "\xE0\x9F\xBF", units({R, R, R})},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", units({R, R, R, R})},
      {"encoded surrogate", "\xED\xA0\x80", units({R, R, R})},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", units({R, R, R, R})},
      {"truncated at the end", "\xE2\x82", units({R, R})},
      {"truncated before ASCII", "\xE2\x82" "A", units({R, R, 'A'})},
      {"lead then a new lead", "\xC3\xC3\xA9", units({R, 0xE9})},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(encoded(c.utf8), c.bytes) << c.name;
}

TEST(EncodeUtf16le, RoundTripsEveryCharacter) {
  std::string utf8;
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are no characters and have no valid UTF-8 form; encoding them would yield
    // replacements and break the round trip.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x80) {
      utf8 += char(c);
    } else if (c < 0x800) {
      // For U+00E9 this gives C0 | 3 = C3 and 80 | 29 = A9, in hex.
      utf8 += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      utf8 += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    } else {
      utf8 += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)),
               char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    }
  }
  std::string wire = encoded(utf8);
  // The 63,488 characters below U+10000 take two bytes each and the 1,048,576 above take four,
  // 4,321,280 bytes in all.
  EXPECT_EQ(wire.size(), 2 * (0x10000 - 0x800) + 4 * 0x100000);
  EXPECT_EQ(decoded(wire), utf8);
}

}  // namespace
}  // namespace sqlserver
