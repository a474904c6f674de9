// The row program against the holders' path: every row below is rendered both
// ways and must give the same document, failure texts included; the rows the
// program is meant to take must also be taken, whole and cut at every byte.
#include "render/row_program.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "render/json_text.h"
#include "sqlserver/text/codepage.h"
#include "sqlserver/text/utf16.h"
#include "sqlserver/values/column_type.h"
#include "sqlserver/values/content_decode.h"
#include "sqlserver/values/sql_time.h"
#include "tests/support/address_space.h"
#include "tests/support/hex_fixture.h"
#include "tests/support/row_paths.h"

namespace {

using sqlserver::ColumnTypeInfo;
using testing_rows::WireResult;
using testing_rows::WireRow;
using sqlserver::testing::hexBytes;

ColumnTypeInfo typeFromHex(std::string_view hex) {
  const std::string bytes = hexBytes(hex);
  sqlserver::MemoryReader in(bytes);
  auto type = sqlserver::readTypeInfo(in);
  EXPECT_TRUE(type.ok()) << hex;
  return type.ok() ? *type : ColumnTypeInfo{};
}

struct Case {
  const char* name;
  const char* typeInfo;  // TYPE_INFO as COLMETADATA carries it
  const char* value;     // the value's bytes in a row
  bool taken;            // the program writes it itself
};

// One value of each kind the program writes, and of the kinds it leaves to
// the holders (malformed, no JSON form, rare types).
const Case kCases[] = {
    {"intn 4", "26 04", "04 2a 00 00 00", true},
    {"intn 1 is unsigned", "26 01", "01 ff", true},
    {"intn 2 negative", "26 02", "02 fe ff", true},
    {"bigint min", "26 08", "08 00 00 00 00 00 00 00 80", true},
    {"intn null", "26 04", "00", true},
    {"int4 fixed", "38", "ff ff ff 7f", true},
    {"intn size 3", "26 04", "03 01 02 03", false},
    {"intn longer than declared", "26 04", "08 01 00 00 00 00 00 00 00", false},
    // Values shorter than their column's size, which the writers test first.
    {"bigint column, 4-byte value", "26 08", "04 d6 ff ff ff", true},
    {"bigint column, 1-byte value", "26 08", "01 ff", true},
    {"bigint column, 9-byte value", "26 08", "09 01 00 00 00 00 00 00 00 00", false},
    {"smallint column, 8-byte value", "26 02", "08 01 00 00 00 00 00 00 00", false},
    {"fltn 8 column, 4-byte value", "6d 08", "04 cd cc cc 3d", true},
    {"decimal(18,2) column, 5-byte value", "6a 09 12 02", "05 01 39 30 00 00", true},
    {"decimal(9,2) column, 9-byte value", "6a 05 09 02", "09 01 39 30 00 00 00 00 00 00", false},
    {"datetime2(7) column, 7-byte value", "2a 07", "07 12 34 56 00 c0 ba 0a", true},
    {"datetime2(7) column, 9-byte value", "2a 07", "09 00 00 00 00 00 00 00 00 00", false},
    {"datetime2(0) column, 6-byte value", "2a 00", "06 00 00 00 00 00 00", true},
    {"datetime2(0) column, 7-byte value", "2a 00", "07 00 00 00 00 00 00 00", false},
    {"bitn true", "68 01", "01 07", true},
    {"bitn size 2", "68 01", "02 01 00", false},
    {"bit fixed", "32", "00", true},
    {"fltn 8", "6d 08", "08 00 00 00 00 00 00 c0 3f", true},
    {"fltn 4 widened", "6d 04", "04 cd cc cc 3d", true},
    {"real fixed single", "3b", "cd cc cc 3d", true},
    {"float nan", "6d 08", "08 00 00 00 00 00 00 f8 7f", false},
    {"float infinity", "3e", "00 00 00 00 00 00 f0 7f", false},
    {"fltn 4 nan", "6d 04", "04 00 00 c0 7f", false},
    {"real fixed minus infinity", "3b", "00 00 80 ff", false},
    {"fltn 8 minus infinity", "6d 08", "08 00 00 00 00 00 00 f0 ff", false},
    {"decimal(18,2)", "6a 09 12 02", "09 01 39 30 00 00 00 00 00 00", true},
    {"decimal negative", "6a 05 09 02", "05 00 05 00 00 00", true},
    {"decimal negative zero", "6a 05 09 02", "05 00 00 00 00 00", true},
    {"decimal odd scale", "6a 05 09 03", "05 01 39 30 00 00", true},
    {"decimal odd scale below one", "6a 05 09 05", "05 00 07 00 00 00", true},
    {"decimal scale 19", "6a 09 13 13", "09 01 ff ff ff ff ff ff ff 7f", true},
    {"decimal scale 0 integer", "6a 05 09 00", "05 00 d2 04 00 00", true},
    {"decimal scale 0 beyond int64", "6a 09 13 00", "09 01 ff ff ff ff ff ff ff ff", true},
    {"decimal scale 0 int64 min", "6a 09 13 00", "09 00 00 00 00 00 00 00 00 80", true},
    {"decimal scale 30", "6a 09 26 1e", "09 01 01 00 00 00 00 00 00 00", true},
    {"decimal 13 bytes", "6a 0d 1c 04", "0d 01 00 00 00 00 00 00 00 00 01 00 00 00", true},
    {"decimal scale 200", "6a 05 09 c8", "05 01 01 00 00 00", false},
    {"decimal 17 bytes scale 255", "6a 11 26 ff", "11 00 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff", false},
    {"decimal size 6", "6a 11 26 02", "06 01 00 00 00 00 00", false},
    {"moneyn", "6e 08", "08 00 00 00 00 10 27 00 00", true},
    {"money4 negative", "7a", "f0 d8 ff ff", true},
    {"datetime2(7)", "2a 07", "08 00 00 00 00 00 00 00 00", true},
    {"datetime2(3)", "2a 03", "07 12 34 56 00 c0 ba 0a", true},
    {"datetimeoffset(7)", "2b 07", "0a 00 00 00 00 00 bb 39 0b 3c 00", true},
    {"datetimeoffset bad offset", "2b 07", "0a 00 00 00 00 00 bb 39 0b 88 13", false},
    // 9999-12-31T23:00:00Z at +05:00: the year 10000 at its own offset
    {"datetimeoffset(0) year 10000", "2b 00", "08 70 43 01 da b9 37 2c 01", false},
    {"date", "28", "03 bb 39 0b", true},
    {"time(2)", "29 02", "03 01 02 03", true},
    {"datetimn 8", "6f 08", "08 00 00 00 00 00 00 00 00", true},
    {"smalldatetime", "6f 04", "04 00 00 00 00", true},
    {"guid", "24 10", "10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e ff", true},
    {"guid of digits", "24 10", "10 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36", true},
    {"guid size 15", "24 10", "0f 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e", false},
    {"varbinary", "a5 0a 00", "03 00 22 3c 80", true},
    {"varbinary digits", "a5 0a 00", "03 00 2d 34 32", true},
    {"varbinary null", "a5 0a 00", "ff ff", true},
    {"varbinary empty", "a5 0a 00", "00 00", true},
    {"varbinary of 17 bytes", "a5 40 00", "11 00 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 0a 22", true},
    // The length just below a short-length null's: beyond the column's maximum.
    {"varbinary length 0xfffe", "a5 0a 00", "fe ff", false},
    {"nvarchar(4000) length 0xfffe", "e7 40 1f 09 04 d0 00 34", "fe ff", false},
    {"nvarchar", "e7 64 00 09 04 d0 00 34", "0a 00 5a 00 fc 00 72 00 22 00 3c 00", true},
    {"nvarchar specials", "e7 64 00 09 04 d0 00 34",
     "10 00 0a 00 1f 00 5c 00 26 00 28 20 29 20 7f 00 3e 00", true},
    {"nvarchar surrogates", "e7 64 00 09 04 d0 00 34", "0c 00 3d d8 00 de 00 d8 41 00 00 dc 3d d8", true},
    {"nvarchar long ascii", "e7 64 00 09 04 d0 00 34",
     "28 00 61 00 62 00 63 00 64 00 65 00 66 00 67 00 68 00 69 00 6a 00 6b 00 6c 00 6d 00 6e 00 6f 00 70 00 71 00 "
     "72 00 73 00 22 00",
     true},
    {"nvarchar odd length", "e7 64 00 09 04 d0 00 34", "03 00 41 00 42", false},
    {"nvarchar empty", "e7 64 00 09 04 d0 00 34", "00 00", true},
    {"varchar 1252", "a7 32 00 09 04 d0 00 34", "07 00 63 61 66 e9 22 80 81", true},
    {"varchar 1252 long", "a7 32 00 09 04 d0 00 34",
     "14 00 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 e9 3c", true},
    {"varchar 932", "a7 32 00 11 04 00 00 00", "06 00 82 a0 41 82 0a 5c", true},
    {"nvarchar(max) one chunk", "e7 ff ff 09 04 d0 00 34", "04 00 00 00 00 00 00 00 04 00 00 00 41 00 e9 00 00 00 00 00",
     true},
    {"nvarchar(max) unknown total", "e7 ff ff 09 04 d0 00 34",
     "fe ff ff ff ff ff ff ff 02 00 00 00 41 00 00 00 00 00", true},
    {"nvarchar(max) null", "e7 ff ff 09 04 d0 00 34", "ff ff ff ff ff ff ff ff", true},
    {"nvarchar(max) empty", "e7 ff ff 09 04 d0 00 34", "00 00 00 00 00 00 00 00 00 00 00 00", true},
    {"nvarchar(max) two chunks", "e7 ff ff 09 04 d0 00 34",
     "04 00 00 00 00 00 00 00 02 00 00 00 41 00 02 00 00 00 42 00 00 00 00 00", false},
    {"nvarchar(max) total short", "e7 ff ff 09 04 d0 00 34",
     "06 00 00 00 00 00 00 00 04 00 00 00 41 00 42 00 00 00 00 00", false},
    {"varbinary(max)", "a5 ff ff", "02 00 00 00 00 00 00 00 02 00 00 00 31 32 00 00 00 00", true},
    {"sql_variant int", "62 1f 1f 00 00", "06 00 00 00 38 00 07 00 00 00", true},
    {"sql_variant truncated", "62 1f 1f 00 00", "09 00 00 00 38 00 07 00 00 00", false},
};

WireResult oneColumn(const Case& c) {
  WireResult result;
  result.names = {"v"};
  result.types = {typeFromHex(c.typeInfo)};
  result.rows = {WireRow{hexBytes(c.value), "", SIZE_MAX, ""}};
  return result;
}

// Bytes after a row, more than any row of bounded columns here takes: the
// program then reads such a row without comparing each value with the end.
std::string rowsAfter() { return std::string(9000, '\xfe'); }

TEST(RowProgramTest, EachKindOfValueGivesTheHoldersText) {
  for (const std::string& after : {std::string(), rowsAfter()}) {
    for (const Case& c : kCases) {
      WireResult result = oneColumn(c);
      result.rows[0].after = after;
      const auto program = testing_rows::render(result, true);
      const auto holders = testing_rows::render(result, false);
      EXPECT_EQ(program.text, holders.text) << c.name << " with " << after.size() << " bytes after";
      EXPECT_EQ(program.taken, c.taken ? 1u : 0u) << c.name << " with " << after.size() << " bytes after";
      EXPECT_TRUE(program.consumedSame) << c.name << " with " << after.size() << " bytes after";
    }
  }
}

// A hostile length within its column's maximum but past the bytes of a
// packet too short for the row's largest size, and one beyond the maximum in
// a packet that has room for the largest row: neither is taken, and nothing
// is read past the bytes given (each row is a vector of its exact size).
TEST(RowProgramTest, LengthsAreCheckedOnBothSidesOfTheRowsLargestSize) {
  const std::vector<ColumnTypeInfo> types = {typeFromHex("26 04"), typeFromHex("e7 64 00 09 04 d0 00 34")};
  render::MemberLayout layout;
  layout.prefixes = "{\"a\":,\"b\":" + std::string(render::kCopyBlock, '\0');
  layout.members = {render::Member{0, 5, 0}, render::Member{5, 5, 1}};
  std::string text;
  output::DocumentSink document([&](std::string_view part) {
    text.append(part);
    return sqlserver::Status::success();
  });
  render::RowProgram program(types, layout);
  program.writeInto(&document);
  const auto read = [&](const std::string& row) {
    const std::vector<uint8_t> bytes(row.begin(), row.end());
    return program.readRow(bytes.data(), bytes.size(), nullptr);
  };
  // b claims 100 bytes, its maximum, of which 2 are there.
  EXPECT_EQ(read(hexBytes("04 01 00 00 00 64 00 41 00")), sqlserver::RowBytesReader::kRunsPast);
  // b claims 102 bytes, beyond its maximum, with 200 bytes after it.
  EXPECT_EQ(read(hexBytes("04 01 00 00 00 66 00 41 00") + std::string(200, 'A')),
            sqlserver::RowBytesReader::kNotTaken);
  // a claims 8 bytes, beyond its maximum, with room for the largest row.
  EXPECT_EQ(read(hexBytes("08 01 00 00 00 00 00 00 00 02 00 41 00") + std::string(200, 'A')),
            sqlserver::RowBytesReader::kNotTaken);
  // The same row within its maximum is taken, and only its own bytes used.
  EXPECT_EQ(read(hexBytes("04 01 00 00 00 02 00 41 00") + std::string(200, 'A')), 9u);
  EXPECT_EQ(program.rowsWritten(), 1u);
  // A row not taken after its first value was written leaves no text of it.
  EXPECT_EQ(read(hexBytes("04 02 00 00 00 03 00 41 00 42") + std::string(200, 'A')),
            sqlserver::RowBytesReader::kNotTaken);
  EXPECT_EQ(read(hexBytes("04 03 00 00 00 00 00") + std::string(200, 'A')), 7u);
  ASSERT_TRUE(document.finish().ok());
  EXPECT_EQ(text, R"({"a":1,"b":"A"} , {"a":3,"b":""})");
}

// Length prefixes are loaded two bytes at a time where the row's largest
// size and one byte more are left, and read by their form elsewhere: rows
// that end at every distance from the end of the bytes given (each row a
// vector of its exact size), nulls of both forms, and lengths on both sides
// of the column's maximum.
TEST(RowProgramTest, LengthPrefixesOnBothSidesOfTheirFastRead) {
  struct Row {
    std::string hex;
    size_t after;   // bytes given past the row
    size_t result;  // what readRow returns
  };
  const size_t notTaken = sqlserver::RowBytesReader::kNotTaken;
  const size_t runsPast = sqlserver::RowBytesReader::kRunsPast;
  const struct {
    std::vector<std::string> types;
    std::vector<Row> rows;
    const char* text;
  } cases[] = {
      // intn(4), intn(1): the largest row is 7 bytes.
      {{"26 04", "26 01"},
       {{"04 2a 00 00 00 00", 0, 6}, {"04 2a 00 00 00 00", 1, 6}, {"04 2a 00 00 00 00", 2, 6},
        {"04 2a 00 00 00 01 07", 0, 7}, {"04 2a 00 00 00 01 07", 1, 7}, {"04 2a 00 00 00 02 07 07", 9, notTaken},
        {"04 2a 00 00 00 01", 0, runsPast}, {"04 2a 00 00 00", 0, runsPast}},
       R"({"a":42,"b":null} , {"a":42,"b":null} , {"a":42,"b":null} , {"a":42,"b":7} , {"a":42,"b":7})"},
      // varbinary(10): the largest row is 12 bytes.
      {{"a5 0a 00"},
       {{"ff ff", 0, 2}, {"ff ff", 11, 2}, {"0a 00 30 31 32 33 34 35 36 37 38 39", 0, 12},
        {"0a 00 30 31 32 33 34 35 36 37 38 39", 1, 12}, {"0b 00 30 31 32 33 34 35 36 37 38 39 40", 20, notTaken},
        {"fe ff", 20, notTaken}, {"02 00 41", 0, runsPast}, {"02", 0, runsPast}},
       R"({"a":null} , {"a":null} , {"a":123456789} , {"a":123456789})"},
      // int4 (fixed), bit(n), nvarchar(50): each form after a fixed-width value.
      {{"38", "68 01", "e7 64 00 09 04 d0 00 34"},
       {{"01 00 00 00 00 ff ff", 0, 7}, {"01 00 00 00 01 01 02 00 41 00", 0, 10},
        {"01 00 00 00 01 01 02 00 41 00", 200, 10}, {"01 00 00 00 02 01 00 02 00 41 00", 200, notTaken}},
       R"({"a":1,"b":null,"c":null} , {"a":1,"b":true,"c":"A"} , {"a":1,"b":true,"c":"A"})"},
  };
  for (const auto& c : cases) {
    std::vector<ColumnTypeInfo> types;
    render::MemberLayout layout;
    for (size_t i = 0; i < c.types.size(); ++i) {
      types.push_back(typeFromHex(c.types[i]));
      const std::string prefix = std::string(i == 0 ? "{" : ",") + "\"" + static_cast<char>('a' + i) + "\":";
      layout.members.push_back(render::Member{layout.prefixes.size(), prefix.size(), i});
      layout.prefixes += prefix;
    }
    layout.prefixes += std::string(render::kCopyBlock, '\0');
    std::string text;
    output::DocumentSink document([&](std::string_view part) {
      text.append(part);
      return sqlserver::Status::success();
    });
    render::RowProgram program(types, layout);
    program.writeInto(&document);
    for (const Row& row : c.rows) {
      const std::string bytes = hexBytes(row.hex) + std::string(row.after, '\x01');
      const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
      EXPECT_EQ(program.readRow(exact.data(), exact.size(), nullptr), row.result) << row.hex << " +" << row.after;
    }
    ASSERT_TRUE(document.finish().ok());
    EXPECT_EQ(text, c.text) << c.types[0];
  }
}

// Values the program writes without the holders' decoders: those of the
// types it reads in two passes when every column has a member.
bool locatedInTwoPasses(const Case& c) {
  const std::string_view name = c.name;
  return c.taken && name.find("sql_variant") == std::string_view::npos && name.find("932") == std::string_view::npos;
}

// Rows of several columns in random order and with shared names, as NBCROW
// and ROW, from the cases' values: the member order and the nulls.
TEST(RowProgramTest, RandomRowsOfManyColumnsMatch) {
  std::mt19937 random(15);
  for (int round = 0; round < 300; ++round) {
    WireResult result;
    // Some rows of more columns than one word of null bits holds.
    const size_t columns = round % 10 == 0 ? 60 + random() % 80 : 1 + random() % 12;
    std::string bitmap((columns + 7) / 8, '\0');
    const bool nbc = random() % 2;
    std::vector<const Case*> chosen;
    for (size_t i = 0; i < columns; ++i) {
      // The wide rows of distinct names have only values the program locates
      // (no holders' types), so that they are read in two passes.
      const Case* pick = &kCases[random() % std::size(kCases)];
      while (round % 30 == 0 && !locatedInTwoPasses(*pick)) pick = &kCases[random() % std::size(kCases)];
      const Case& c = *pick;
      chosen.push_back(&c);
      // Distinct names in some rounds, so that every column has a member.
      result.names.push_back("c" + std::to_string(round % 3 == 0 ? i : random() % (columns + 1)));
      result.types.push_back(typeFromHex(c.typeInfo));
      if (nbc && random() % 3 == 0) bitmap[i / 8] = static_cast<char>(bitmap[i / 8] | 1 << (i % 8));
    }
    for (int r = 0; r < 3; ++r) {
      WireRow row;
      for (size_t i = 0; i < columns; ++i) {
        if (nbc && (bitmap[i / 8] >> (i % 8) & 1)) continue;
        row.values += hexBytes(chosen[i]->value);
      }
      if (nbc) row.bitmap = bitmap;
      row.visible = random() % 2 || round % 30 == 0 ? SIZE_MAX : random() % (row.values.size() + 1);
      if (random() % 2) row.after = random() % 2 ? rowsAfter() : std::string(random() % 64, '\x01');
      result.rows.push_back(row);
    }
    const auto program = testing_rows::render(result, true);
    const auto holders = testing_rows::render(result, false);
    EXPECT_EQ(program.text, holders.text) << "round " << round;
    EXPECT_TRUE(program.consumedSame) << "round " << round;
    // Whole rows of values it writes: the program takes every one.
    if (round % 30 == 0) {
      EXPECT_EQ(program.taken, result.rows.size()) << "round " << round;
    }
  }
}

// Member prefixes ("{" or "," with the quoted name and ":") of 15, 16 and 17
// bytes and longer, on both sides of the length copied in one block, in
// results where some or every prefix is long: the program writes the same
// rows as the holders and takes them all.
TEST(RowProgramTest, LongMemberNamesOnBothSidesOfTheCopiedBlock) {
  const auto named = [](std::string_view name) {
    return &*std::find_if(std::begin(kCases), std::end(kCases), [&](const Case& c) { return c.name == name; });
  };
  const Case* const values[] = {named("intn 4"), named("nvarchar specials"), named("guid")};
  for (const size_t length : {11, 12, 13, 14, 28, 29, 60}) {
    for (const bool allLong : {false, true}) {
      WireResult result;
      // Named out of order, so that members are written in another order
      // than the columns arrive.
      result.names = {std::string(length, 'z'), allLong ? std::string(length, 'b') : "b",
                      std::string(length, 'm')};
      for (const Case* c : values) result.types.push_back(typeFromHex(c->typeInfo));
      for (const std::string& after : {std::string(), rowsAfter()}) {
        WireRow row;
        for (const Case* c : values) row.values += hexBytes(c->value);
        row.visible = SIZE_MAX;
        row.after = after;
        result.rows.push_back(row);
      }
      const auto program = testing_rows::render(result, true);
      const auto holders = testing_rows::render(result, false);
      EXPECT_EQ(program.text, holders.text) << length;
      EXPECT_NE(program.text.find("\"" + std::string(length, 'm') + "\":"), std::string::npos) << length;
      EXPECT_EQ(program.taken, result.rows.size()) << length;
    }
  }
}

// The program writes rows into the document from inside the response reader;
// memory running out there fails the document instead of unwinding through
// the reader, and the row is still taken.
TEST(RowProgramDeathTest, RunningOutOfMemoryFailsTheDocumentWithoutThrowing) {
  if (testsupport::kUnderAddressSanitizer) GTEST_SKIP() << testsupport::kNoRoomForShadowMemory;
  // One varbinary(8000) of bytes that each escape to six: 48 KB of text a row.
  const std::vector<ColumnTypeInfo> types = {typeFromHex("a5 40 1f")};
  const std::string row = hexBytes("40 1f") + std::string(8000, '\x01');
  render::MemberLayout layout;
  layout.prefixes = "{\"v\":" + std::string(render::kCopyBlock, '\0');
  layout.members = {render::Member{0, 5, 0}};
  EXPECT_EXIT(
      {
        if (!testsupport::capAddressSpace(rlim_t{1} << 30)) std::exit(3);
        output::DocumentSink document([](std::string_view) { return sqlserver::Status::success(); });
        render::RowProgram program(types, layout);
        program.writeInto(&document);
        const auto* bytes = reinterpret_cast<const uint8_t*>(row.data());
        for (int i = 0; i < 100000 && document.status().ok(); ++i) {
          if (program.readRow(bytes, row.size(), nullptr) != row.size() || program.rowsWritten() != 1) std::exit(4);
        }
        const sqlserver::Status& failed = document.status();
        const bool said = !failed.ok() && failed.kind() == sqlserver::FailureKind::OutOfMemory &&
                          failed.error() == "out of memory while holding the result document";
        std::exit(said ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The program leaves a value with no JSON form to the holders, whose failure
// names the row counted over both paths: rows the program wrote count too.
TEST(RowProgramTest, AValueWithNoJsonFormFailsOnBothPathsWithTheSameRow) {
  WireResult result;
  result.names = {"n", "f"};
  result.types = {typeFromHex("26 04"), typeFromHex("6d 08")};
  const std::string one = hexBytes("04 01 00 00 00 08 00 00 00 00 00 00 f0 3f");
  const std::string minusInfinity = hexBytes("04 03 00 00 00 08 00 00 00 00 00 00 f0 ff");
  result.rows = {WireRow{one, "", SIZE_MAX, ""}, WireRow{one, "", SIZE_MAX, ""}, WireRow{minusInfinity, "", SIZE_MAX, ""},
                 WireRow{one, "", SIZE_MAX, ""}};
  const auto program = testing_rows::render(result, true);
  EXPECT_EQ(program.taken, 2u);
  EXPECT_EQ(program.text, "failure: row 3, column \"f\": the value -Inf has no JSON form");
  EXPECT_EQ(testing_rows::render(result, false).text, program.text);
}

// A located row's value that cannot be written does not stop the values
// after it from being written (each within its own room, as the row is then
// dropped): the row, wherever that value stands, is the holders' to fail.
TEST(RowProgramTest, AValueNotWrittenDropsTheWholeLocatedRow) {
  std::string escapes;
  for (int i = 0; i < 20; ++i) escapes += "22 00 ";
  const char* bad[][3] = {{"2b 00", "08 70 43 01 da b9 37 2c 01", "year"},
                          {"6d 08", "08 00 00 00 00 00 00 f8 7f", "NaN"},
                          {"26 08", "03 01 02 03", "size 3"}};
  for (const auto& b : bad) {
    for (const bool last : {false, true}) {
      WireResult result;
      result.names = {"a", "t", "b"};
      const std::string good = hexBytes("28 00 " + escapes);
      const std::string badValue = hexBytes(b[1]);
      result.types = {typeFromHex("26 04"), typeFromHex("e7 64 00 09 04 d0 00 34"), typeFromHex(b[0])};
      if (last) {
        result.rows = {WireRow{hexBytes("04 01 00 00 00") + good + badValue, "", SIZE_MAX, ""}};
      } else {
        result.names = {"b", "t", "a"};
        result.types = {typeFromHex(b[0]), typeFromHex("e7 64 00 09 04 d0 00 34"), typeFromHex("26 04")};
        result.rows = {WireRow{badValue + good + hexBytes("04 01 00 00 00"), "", SIZE_MAX, ""}};
      }
      const auto program = testing_rows::render(result, true);
      EXPECT_EQ(program.taken, 0u) << b[2] << (last ? " last" : " first");
      EXPECT_EQ(program.text, testing_rows::render(result, false).text) << b[2] << (last ? " last" : " first");
      EXPECT_NE(program.text.find("failure"), std::string::npos) << b[2] << (last ? " last" : " first");
    }
  }
}

TEST(RowProgramTest, NoColumnsAndNoMembers) {
  WireResult result;
  result.rows = {WireRow{}, WireRow{}};
  EXPECT_EQ(testing_rows::render(result, true).text, testing_rows::render(result, false).text);
}

// The UTF-16 writer against decoding to UTF-8 and escaping that, with the
// SSE2 and the portable forms both, on random mixes of the units that matter.
TEST(RowProgramTest, Utf16WriterMatchesDecodingThenEscaping) {
  const uint16_t units[] = {'a', 'Z', ' ', '"', '\\', '<', '>', '&', '\n', 0x01, 0x7F, 0xE9, 0x3B1,
                            0x800, 0x2028, 0x2029, 0x6771, 0xFFFD, 0xFFFF, 0xD83D, 0xDE00, 0xDBFF, 0xDC00};
  std::mt19937 random(2028);
  for (int round = 0; round < 3000; ++round) {
    const size_t length = random() % 70;
    std::string bytes;
    for (size_t i = 0; i < length; ++i) {
      // Mostly plain ASCII, so the sixteen-unit blocks are exercised.
      const uint16_t unit = random() % 4 ? static_cast<uint16_t>('a' + random() % 26) : units[random() % std::size(units)];
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    std::string utf8;
    ASSERT_TRUE(sqlserver::decodeUtf16(bytes, utf8).ok());
    std::string want(render::kMaxEscapedBytesPerByte * (utf8.size() + 3), '\0');
    char* end = want.data();
    render::escapeJsonText(end, utf8.data(), utf8.data() + utf8.size(), utf8.data() + utf8.size());
    want.resize(static_cast<size_t>(end - want.data()));

    std::string room(render::kMaxEscapedBytesPerUnit * length + render::kEscapeSlack, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string fast(room.data(), render::escapeUtf16Json(room.data(), in, length));
    std::string portable(room.data(), render::escapeUtf16JsonPortable(room.data(), in, length));
    EXPECT_EQ(fast, want) << "round " << round;
    EXPECT_EQ(portable, want) << "round " << round;
  }
}

// A decoded date and clock written straight (the row program's way) against
// its instant written (the holders' way): datetime2 on every day from
// 0001-01-01 to past 9999-12-31, every scale and time part size, times of day
// at the edges and at random (a time part of a day or more carries into the
// date), datetimeoffset at offsets that move the date across the ends of the
// writable years, and datetime's signed days before year 0.
TEST(RowProgramTest, DateClockWriterMatchesTheInstantWriter) {
  std::mt19937 random(2);
  const auto check = [](sqlserver::Content content, const std::string& bytes, unsigned scale) {
    sqlserver::DateClock value;
    const bool decoded = sqlserver::content::dateClockOf(content, reinterpret_cast<const uint8_t*>(bytes.data()),
                                                         bytes.size(), static_cast<uint8_t>(scale), value);
    if (!decoded) return true;
    char want[render::kMaxScalarText], got[render::kMaxScalarText];
    char* wantEnd = render::writeJsonTime(want, sqlserver::instantOf(value));
    char* gotEnd = render::writeJsonDateClock(got, value);
    if (wantEnd == nullptr || gotEnd == nullptr) return wantEnd == gotEnd;
    return std::string_view(want, wantEnd - want) == std::string_view(got, gotEnd - got);
  };
  const auto dateTime2 = [](uint32_t days, uint64_t units, size_t timeBytes) {
    std::string bytes;
    for (size_t i = 0; i < timeBytes; ++i) bytes.push_back(static_cast<char>(units >> (8 * i)));
    for (int i = 0; i < 3; ++i) bytes.push_back(static_cast<char>(days >> (8 * i)));
    return bytes;
  };
  using sqlserver::Content;
  for (uint32_t days = 0; days < 3'652'100; ++days) {
    ASSERT_TRUE(check(Content::DateTime2, dateTime2(days, 0, 5), 7)) << days;
    ASSERT_TRUE(check(Content::DateTime2, dateTime2(days, random() % 864'000'000'000, 5), 7)) << days;
  }
  for (unsigned scale = 0; scale <= 8; ++scale) {
    for (size_t timeBytes = 2; timeBytes <= 6; ++timeBytes) {
      for (int i = 0; i < 2000; ++i) {
        const uint64_t units = random() % 3 == 0 ? random() : (uint64_t{random()} << 32 | random());
        const std::string bytes =
            dateTime2(random() % 3'700'000, units % (uint64_t{1} << (8 * std::min<size_t>(timeBytes, 5))), timeBytes);
        EXPECT_TRUE(check(Content::DateTime2, bytes, scale)) << scale << " " << timeBytes;
        EXPECT_TRUE(check(Content::Time, bytes.substr(0, timeBytes), scale)) << scale << " " << timeBytes;
      }
    }
  }
  const int16_t offsets[] = {0, 1, -1, 59, -59, 60, -60, 839, -839, 840, -840};
  const uint32_t edgeDays[] = {0, 1, 2, 3'652'057, 3'652'058, 3'652'059};
  for (const uint32_t days : edgeDays) {
    for (const int16_t minutes : offsets) {
      for (const uint64_t units : {uint64_t{0}, uint64_t{1}, uint64_t{863'999'999'999}, uint64_t{12'345'678'901}}) {
        std::string bytes = dateTime2(days, units, 5);
        bytes.push_back(static_cast<char>(minutes & 0xFF));
        bytes.push_back(static_cast<char>(static_cast<uint16_t>(minutes) >> 8));
        EXPECT_TRUE(check(Content::DateTimeOffset, bytes, 7)) << days << " " << minutes << " " << units;
      }
    }
  }
  for (int i = 0; i < 20000; ++i) {
    std::string bytes(8, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    EXPECT_TRUE(check(Content::DateTime, bytes, 0));
    EXPECT_TRUE(check(Content::DateTime, bytes.substr(0, 4), 0));
    EXPECT_TRUE(check(Content::Date, bytes.substr(0, 3), 0));
  }
  // The last writable day is written, not left.
  char out[render::kMaxScalarText];
  EXPECT_NE(render::writeJsonDateClock(out, sqlserver::DateClock{3'652'058, 86'399, 999'999'900, 0}), nullptr);
  EXPECT_EQ(render::writeJsonDateClock(out, sqlserver::DateClock{3'652'058, 86'399, 0, 1}), nullptr);
}

}  // namespace
