/*
 * Parses hex-written type descriptions with readTypeInfo and checks the resulting ColumnTypeInfo.
 * A table of valid descriptions is read twice, once as a single buffer and once split into
 * one-byte chunks, and must give the same fields and use up the input both times. Further tests
 * cover the collation bytes with the code page resolved from them, and the exact error text for
 * unknown types, bad scales and input that ends early.
 */
#include "sqlserver/values/column_type.h"

#include <gtest/gtest.h>

#include "tests/values/value_text.h"

namespace sqlserver {
namespace {

using testing::fromHex;
using testing::oneByteChunks;

// One valid description and the fields it must produce. The type code has no member because the
// test takes it from the first byte of typeInfo.
struct TypeCase {
  const char* typeInfo;
  ValueForm form;
  uint32_t maxLength;
  uint8_t precision;
  uint8_t scale;
};

// Lengths on the wire are little-endian: 401f is 0x1f40, or 8000. A two-byte length of ffff turns
// a5, a7 and e7 from ShortLength into PartialLength, while f0 is PartialLength with its own
// length, 7c03 = 892. Types 29, 2a and 2b send only a scale, and maxLength follows from it: scales
// 0 to 2 take 3 bytes, 3 and 4 take 4, 5 to 7 take 5. 2a adds 3 bytes and 2b adds 5, so 2b with
// scale 7 gives 5 + 5 = 10.
const TypeCase kTypes[] = {
    {"1f", ValueForm::Fixed, 0, 0, 0},
    {"30", ValueForm::Fixed, 1, 0, 0},
    {"32", ValueForm::Fixed, 1, 0, 0},
    {"34", ValueForm::Fixed, 2, 0, 0},
    {"38", ValueForm::Fixed, 4, 0, 0},
    {"3a", ValueForm::Fixed, 4, 0, 0},
    {"3b", ValueForm::Fixed, 4, 0, 0},
    {"7a", ValueForm::Fixed, 4, 0, 0},
    {"3c", ValueForm::Fixed, 8, 0, 0},
    {"3d", ValueForm::Fixed, 8, 0, 0},
    {"3e", ValueForm::Fixed, 8, 0, 0},
    {"7f", ValueForm::Fixed, 8, 0, 0},
    {"24 10", ValueForm::ByteLength, 16, 0, 0},
    {"26 08", ValueForm::ByteLength, 8, 0, 0},
    {"68 01", ValueForm::ByteLength, 1, 0, 0},
    {"6d 04", ValueForm::ByteLength, 4, 0, 0},
    {"6e 08", ValueForm::ByteLength, 8, 0, 0},
    {"6f 04", ValueForm::ByteLength, 4, 0, 0},
    {"25 20", ValueForm::ByteLength, 32, 0, 0},
    {"27 20", ValueForm::ByteLength, 32, 0, 0},
    {"2d 20", ValueForm::ByteLength, 32, 0, 0},
    {"2f 20", ValueForm::ByteLength, 32, 0, 0},
    {"6a 11 26 04", ValueForm::ByteLength, 17, 38, 4},
    {"6c 05 05 02", ValueForm::ByteLength, 5, 5, 2},
    {"37 09 12 00", ValueForm::ByteLength, 9, 18, 0},
    {"3f 0d 1c 1c", ValueForm::ByteLength, 13, 28, 28},
    {"28", ValueForm::ByteLength, 3, 0, 0},
    {"29 00", ValueForm::ByteLength, 3, 0, 0},
    {"29 02", ValueForm::ByteLength, 3, 0, 2},
    {"29 03", ValueForm::ByteLength, 4, 0, 3},
    {"29 04", ValueForm::ByteLength, 4, 0, 4},
    {"29 05", ValueForm::ByteLength, 5, 0, 5},
    {"29 07", ValueForm::ByteLength, 5, 0, 7},
    {"2a 00", ValueForm::ByteLength, 6, 0, 0},
    {"2a 07", ValueForm::ByteLength, 8, 0, 7},
    {"2b 03", ValueForm::ByteLength, 9, 0, 3},
    {"2b 07", ValueForm::ByteLength, 10, 0, 7},
    {"a5 4000", ValueForm::ShortLength, 64, 0, 0},
    {"ad 0a00", ValueForm::ShortLength, 10, 0, 0},
    {"a5 ffff", ValueForm::PartialLength, 0xFFFF, 0, 0},
    {"a7 401f 0904d00034", ValueForm::ShortLength, 8000, 0, 0},
    {"af 0a00 0904d00034", ValueForm::ShortLength, 10, 0, 0},
    {"e7 a00f 0904d00034", ValueForm::ShortLength, 4000, 0, 0},
    {"ef 0a00 0904d00034", ValueForm::ShortLength, 10, 0, 0},
    {"a7 ffff 0904d00034", ValueForm::PartialLength, 0xFFFF, 0, 0},
    {"e7 ffff 0904d00034", ValueForm::PartialLength, 0xFFFF, 0, 0},
    {"22 ffffff7f 02 0300 640062006f00 0100 7400", ValueForm::LongLength, 0x7FFFFFFF, 0, 0},
    {"23 ffffff7f 0904d00034 00", ValueForm::LongLength, 0x7FFFFFFF, 0, 0},
    {"63 feffff7f 0904d00034 01 0100 7400", ValueForm::LongLength, 0x7FFFFFFE, 0, 0},
    {"62 501f0000", ValueForm::Variant, 8016, 0, 0},
    {"f0 7c03 01 6400 03 730079007300 02 6800 6900 0100 6100", ValueForm::PartialLength, 892, 0, 0},
    {"f1 00", ValueForm::PartialLength, 0xFFFF, 0, 0},
    {"f1 01 01 6400 01 6400 0200 78007800", ValueForm::PartialLength, 0xFFFF, 0, 0},
};

TEST(ReadTypeInfo, EveryTypeCodeWholeAndInOneByteChunks) {
  for (const TypeCase& c : kTypes) {
    std::string bytes = fromHex(c.typeInfo);
    // With one-byte chunks every multi-byte field straddles a chunk boundary, which a single
    // buffer can't exercise.
    for (bool chunked : {false, true}) {
      MemoryReader in = chunked ? MemoryReader(oneByteChunks(bytes)) : MemoryReader(bytes);
      Result<ColumnTypeInfo> type = readTypeInfo(in);
      ASSERT_TRUE(type.ok()) << c.typeInfo << ": " << type.error();
      // The cast keeps codes from 80 up comparable: where char is signed, a5 would otherwise be
      // negative and never equal the unsigned typeCode.
      EXPECT_EQ(type->typeCode, static_cast<uint8_t>(bytes[0])) << c.typeInfo;
      EXPECT_EQ(type->form, c.form) << c.typeInfo;
      EXPECT_EQ(type->maxLength, c.maxLength) << c.typeInfo;
      EXPECT_EQ(type->precision, c.precision) << c.typeInfo;
      EXPECT_EQ(type->scale, c.scale) << c.typeInfo;
      // Trailing parts, such as the bytes after 02 in the 22 row, show in no expected field. Only
      // this check proves they were consumed; left behind, they would be taken for the start of
      // whatever is read next.
      EXPECT_TRUE(in.atEnd()) << "not read to its end: " << c.typeInfo;
    }
  }
}

// The inputs put the collation after a two-byte length, a four-byte length and the ffff marker.
TEST(ReadTypeInfo, KeepsTheCollationAndResolvesItsCodePage) {
  const uint8_t latin1[5] = {0x09, 0x04, 0xd0, 0x00, 0x34};
  const uint8_t zero[5] = {0, 0, 0, 0, 0};
  for (const char* typeInfo : {"a7 401f 0904d00034", "23 ffffff7f 0904d00034 00", "e7 ffff 0904d00034"}) {
    std::string bytes = fromHex(typeInfo);
    MemoryReader in(bytes);
    Result<ColumnTypeInfo> type = readTypeInfo(in);
    ASSERT_TRUE(type.ok()) << typeInfo;
    // The length of 5 is explicit because the fourth collation byte is 00, where a C string would
    // end.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(type->collation), 5), fromHex("0904d00034"));
    EXPECT_EQ(type->codePage, codePageForCollation(latin1)) << typeInfo;
  }
  // The older char and varchar carry no collation and read as the zero one.
  std::string legacy = fromHex("27 20");
  MemoryReader in(legacy);
  Result<ColumnTypeInfo> type = readTypeInfo(in);
  ASSERT_TRUE(type.ok());
  EXPECT_EQ(type->codePage, codePageForCollation(zero));
  // A fixed number pins the mapping itself; the comparison above would pass even if
  // codePageForCollation were wrong on both sides.
  EXPECT_EQ(codePageNumber(type->codePage), 1252);
}

TEST(ReadTypeInfo, FailuresNameTheirCause) {
  // Type codes are printed in decimal, so 2c appears as 44. Scale 8 is the first one refused, as 7
  // is the highest valid. The EOF rows stop inside different fields: e7 has two of its five
  // collation bytes, and 6a lacks its scale.
  const std::pair<const char*, const char*> cases[] = {
      {"00", "Invalid TDS stream: Invalid type 0"},
      {"2c", "Invalid TDS stream: Invalid type 44"},
      {"ff", "Invalid TDS stream: Invalid type 255"},
      {"29 08", "Invalid TDS stream: Invalid scale for TIME/DATETIME2/DATETIMEOFFSET type"},
      {"2a ff", "Invalid TDS stream: Invalid scale for TIME/DATETIME2/DATETIMEOFFSET type"},
      {"2b 08", "Invalid TDS stream: Invalid scale for TIME/DATETIME2/DATETIMEOFFSET type"},
      {"", "EOF"},
      {"e7 6400 0904", "EOF"},
      {"6a 11 26", "EOF"},
      {"23 ffffff7f 0904d00034 02 0300 6400", "EOF"},
      {"f0 ffff 01 6400 03 7300", "EOF"},
  };
  for (const auto& [typeInfo, expected] : cases) {
    std::string bytes = fromHex(typeInfo);
    // Empty input becomes a reader with no chunks at all, not one with an empty chunk. The views
    // point into bytes, which must outlive the reader.
    MemoryReader in(bytes.empty() ? std::vector<std::string_view>{} : std::vector<std::string_view>{bytes});
    Result<ColumnTypeInfo> type = readTypeInfo(in);
    ASSERT_FALSE(type.ok()) << typeInfo;
    EXPECT_EQ(type.error(), expected) << typeInfo;
  }
}

}  // namespace
}  // namespace sqlserver
