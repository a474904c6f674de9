// Value encodings as real servers and drivers' captures show them.
#include <gtest/gtest.h>

#include "sqlserver/values/column_decode.h"
#include "tests/values/value_text.h"

namespace sqlserver {
namespace {

using testing::describe;
using testing::fromHex;
using testing::loadRealServerFixture;
using testing::oneByteChunks;

// Walks a COLMETADATA token of a connection that acknowledged column
// encryption (so a CekTable count follows the column count) and returns each
// column's type information.
std::vector<ColumnTypeInfo> readColumns(ByteReader& in) {
  // Token 0x81 opens column metadata; the column count and the encryption-key count follow it,
  // both little-endian.
  uint8_t token = 0;
  uint16_t count = 0, cekValues = 0;
  EXPECT_TRUE(in.u8(token) && in.u16le(count) && in.u16le(cekValues));
  EXPECT_EQ(token, 0x81);
  std::vector<ColumnTypeInfo> columns;
  for (int i = 0; i < count; ++i) {
    uint32_t userType = 0;
    uint16_t flags = 0;
    EXPECT_TRUE(in.u32le(userType) && in.u16le(flags));
    Result<ColumnTypeInfo> type = readTypeInfo(in);
    EXPECT_TRUE(type.ok()) << "column " << i << ": " << (type.ok() ? "" : type.error());
    // Without the type information's length the start of the next column is unknown, so the walk
    // stops here. The caller gets the columns read so far, and its size assertion then fails.
    if (!type.ok()) return columns;
    columns.push_back(type.value());
    uint8_t nameChars = 0;
    // The name's length counts UTF-16 units, so twice as many bytes are skipped: 6 characters take
    // 12 bytes. A wrong skip would start the next column in the middle of this name.
    EXPECT_TRUE(in.u8(nameChars) && in.skip(nameChars * 2u));
  }
  return columns;
}

// A failure becomes an entry of its own in the list, so one comparison of lists shows which column
// went wrong. The loop goes on after a failure, so entries behind it may only be its consequences.
std::vector<std::string> decodeRow(const std::vector<ColumnTypeInfo>& columns, ByteReader& in) {
  std::vector<std::string> values;
  // One value object serves the whole row, so whatever a column leaves in it must not show in the
  // next column's text.
  ColumnValue value;
  for (const ColumnTypeInfo& column : columns) {
    Status status = decodeValue(column, in, value);
    values.push_back(status ? describe(value) : "failure " + status.error());
  }
  return values;
}

// The one reader runs through the metadata and straight on into the row, so a column read too
// short or too long spoils everything after it. The second round gives every byte a chunk of its
// own, which splits each multi-byte field.
TEST(RealServerValues, SevenColumnRow) {
  std::string stream = loadRealServerFixture("15-colmetadata-row-7cols-sql2017.hex");
  for (bool chunked : {false, true}) {
    MemoryReader in = chunked ? MemoryReader(oneByteChunks(stream)) : MemoryReader(stream);
    std::vector<ColumnTypeInfo> columns = readColumns(in);
    ASSERT_EQ(columns.size(), 7u);
    uint8_t rowToken = 0;
    ASSERT_TRUE(in.u8(rowToken));
    EXPECT_EQ(rowToken, 0xD1);
    // The last two columns hold the same amount in eight and in four bytes. The single nearest to
    // 11344.554 is 11344.5537109375, and widening it to a double shows that exact value.
    EXPECT_EQ(decodeRow(columns, in),
              (std::vector<std::string>{"int 1", "text paluch", "text mark", "bytes 50.0000",
                                        "bytes \\xf1{\\x0d\\xc7\\xc7\\xe5\\xc5@\\x98\\xc7\\xa1/~hg$",
                                        "float 11344.554", "float 11344.5537109375"}));
    EXPECT_TRUE(in.atEnd());
  }
}

// The capture ends after the metadata, so the end check shows that both columns, names included,
// were read to their last byte. This int has a length byte before each value, with 4 as its
// maximum; varchar(max) takes the chunked form, and its code page comes from the collation.
TEST(RealServerValues, IntAndVarcharMaxColumns) {
  std::string stream = loadRealServerFixture("16-colmetadata-int-varcharmax.hex");
  MemoryReader in(stream);
  std::vector<ColumnTypeInfo> columns = readColumns(in);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].form, ValueForm::ByteLength);
  EXPECT_EQ(columns[0].maxLength, 4u);
  EXPECT_EQ(columns[1].form, ValueForm::PartialLength);
  EXPECT_EQ(codePageNumber(columns[1].codePage), 1252);
  EXPECT_TRUE(in.atEnd());
}

// Here the int is of the fixed form, without a length before its value, unlike the int of the
// previous capture. Both binary types share the two-byte length form and differ only in their
// maximum.
TEST(RealServerValues, IntBinaryAndVarbinaryColumns) {
  std::string stream = loadRealServerFixture("17-colmetadata-int-binary-varbinary.hex");
  MemoryReader in(stream);
  std::vector<ColumnTypeInfo> columns = readColumns(in);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].form, ValueForm::Fixed);
  EXPECT_EQ(columns[1].form, ValueForm::ShortLength);
  EXPECT_EQ(columns[1].maxLength, 10u);
  EXPECT_EQ(columns[2].form, ValueForm::ShortLength);
  EXPECT_EQ(columns[2].maxLength, 255u);
  EXPECT_TRUE(in.atEnd());
}

TEST(RealServerValues, NvarcharMaxSplitBetweenOddChunks) {
  std::string value = loadRealServerFixture("19-plp-nvarcharmax-odd-chunks.hex");
  // 0xe7 is nvarchar, the length 0xffff marks its max form, and the last five bytes are the
  // collation. The fixture holds only the value, so the type is given here.
  std::string typeInfo = fromHex("e7 ffff 0904d00034");
  MemoryReader typeIn(typeInfo);
  Result<ColumnTypeInfo> type = readTypeInfo(typeIn);
  ASSERT_TRUE(type.ok());
  MemoryReader in(value);
  ColumnValue out;
  ASSERT_TRUE(decodeValue(type.value(), in, out).ok());
  EXPECT_EQ(describe(out), "text leanne.ashton@dd-pub.com,david.maassen@dd-pub.com");
  EXPECT_TRUE(in.atEnd());
}

// Each type is parsed from its own few bytes, then all values are decoded back to back from one
// stream. The order of the types must therefore be that of the values in the fixture.
TEST(RealServerValues, DateTimeDecimalAndMoneyEncodings) {
  // The bytes after the type give its length or scale: in 6c050502 a decimal has length 5,
  // precision 5 and scale 2, hence 36.89, while scale 0 in the next one gives 12345.
  const char* types[] = {"2b07", "2b07", "2a07", "6f08", "6f04", "2907", "28", "6c050502", "6c050500", "6e04", "6d08", "6d04"};
  std::string stream = loadRealServerFixture("22-value-encodings-datetime-decimal-money.hex");
  std::vector<ColumnTypeInfo> columns;
  for (const char* hex : types) {
    std::string bytes = fromHex(hex);
    MemoryReader in(bytes);
    columns.push_back(readTypeInfo(in).value());
  }
  MemoryReader in(oneByteChunks(stream));
  // The offset -00:45 keeps its sign although its hours are zero. A time without a date falls on
  // 0001-01-01, and a date without a time at midnight.
  EXPECT_EQ(decodeRow(columns, in), (std::vector<std::string>{
                                        "time 2018-08-27T17:41:14.89+00:45",
                                        "time 2018-08-27T17:41:14.89-00:45",
                                        "time 2018-10-27T15:41:00.162Z",
                                        "time 2018-10-27T15:40:57.1Z",
                                        "time 2018-06-04T01:02:00Z",
                                        "time 0001-01-01T11:08:27.1Z",
                                        "time 2018-10-23T00:00:00Z",
                                        "bytes 36.89",
                                        "bytes 12345",
                                        "bytes 36.8928",
                                        "float 11344.554",
                                        "float 11344.5537109375",
                                    }));
  EXPECT_TRUE(in.atEnd());
}

}  // namespace
}  // namespace sqlserver
