/*
 * Drives the column value decoder from two tables, one of values that decode and one of values
 * that must fail, each row giving a column's TYPE_INFO and the value's bytes in hex. The type is
 * parsed first, then a reader serves the value either whole or one byte at a time, and the outcome
 * is compared as text. The same rows feed the tests for skipping, truncation, random damage and
 * the per-column decoders, so a new row is picked up by each loop over its table. Other tests
 * build PLP streams and packet cuts by hand.
 */
#include "sqlserver/values/column_decode.h"

#include <gtest/gtest.h>

#include <random>
#include <span>

#include "tests/values/value_text.h"

namespace sqlserver {
namespace {

using testing::describe;
using testing::fromHex;
using testing::oneByteChunks;

// One column's TYPE_INFO, one value of it as it stands in a row, and what it
// decodes to.
struct ValueCase {
  // Shown when a check fails, to tell which row it was.
  const char* name;
  // Hex of the type byte and whatever follows it for that type, such as maximum length, precision
  // and scale, or collation. It has to be exactly complete, because typeOf checks that nothing is
  // left over.
  const char* typeInfo;
  // Hex of the value with its own length prefix, if the type has one; the blanks merely group the
  // digits by field.
  const char* value;
  // In kValues this is what describe() returns, a kind and then the value. In kFailures it is the
  // bare error text, and the tests put "failure " in front.
  const char* expected;
};

// Multi-byte numbers are little-endian. In decimal(9,2), 05 is the length, 01 the positive sign
// and 5e010000 is 350, shown as 3.50 by the scale. A datetime holds days since 1900 and then ticks
// of 1/300 second: 23bce200 is 14859299, which is 49530 seconds and 299 ticks, so 13:45:30.997. In
// datetimeoffset(0), 381201 is 70200 seconds, 19:30 UTC; the offset 4a01 is 330 minutes, which
// moves the local time to 01:00 on the next day.
const ValueCase kValues[] = {
    {"tinyint", "30", "ff", "int 255"},
    {"smallint", "34", "feff", "int -2"},
    {"int", "38", "ffffff7f", "int 2147483647"},
    {"bigint", "7f", "0000000000000080", "int -9223372036854775808"},
    {"intn of length 1 is unsigned", "2601", "01 ff", "int 255"},
    {"intn of length 2", "2604", "02 feff", "int -2"},
    {"intn of length 8", "2608", "08 ffffffffffffff7f", "int 9223372036854775807"},
    {"intn null", "2604", "00", "null"},
    {"bit", "32", "01", "bool true"},
    {"bitn byte 2 is true", "6801", "01 02", "bool true"},
    {"bitn false", "6801", "01 00", "bool false"},
    {"real fixed is a single", "3b", "cdcc8c3f", "single 1.1"},
    {"real nullable is widened", "6d04", "04 cdcc8c3f", "float 1.100000023841858"},
    {"float", "3e", "9a9999999999b93f", "float 0.1"},
    {"floatn 8", "6d08", "08 9a9999999999b93f", "float 0.1"},
    {"decimal(9,2)", "6a 05 09 02", "05 01 5e010000", "bytes 3.50"},
    {"decimal(9,0) negative", "6a 05 09 00", "05 00 2a000000", "bytes -42"},
    {"decimal(38,0) 10^20", "6a 11 26 00", "11 01 00001063 2d5ec76b 05000000 00000000",
     "bytes 100000000000000000000"},
    {"decimal(38,0) largest", "6a 11 26 00", "11 01 ffffffff 3f228a09 7ac4865a a84c3b4b",
     "bytes 99999999999999999999999999999999999999"},
    {"decimal all 128 bits set", "6a 11 26 00", "11 01 ffffffff ffffffff ffffffff ffffffff",
     "bytes 340282366920938463463374607431768211455"},
    {"decimal(38,2) inner zero groups", "6a 11 26 02", "11 00 00000000 00000000 01000000 00000000",
     "bytes -184467440737095516.16"},
    {"decimal(19,0) int64 max", "6a 09 13 00", "09 01 ffffffff ffffff7f", "bytes 9223372036854775807"},
    {"decimal(19,0) int64 max + 1", "6a 09 13 00", "09 01 00000000 00000080", "bytes 9223372036854775808"},
    {"decimal(19,0) int64 min", "6a 09 13 00", "09 00 00000000 00000080", "bytes -9223372036854775808"},
    {"decimal negative zero", "6a 05 05 02", "05 00 00000000", "bytes 0.00"},
    {"decimal(10,7) below one", "6a 09 0a 07", "09 01 39300000 00000000", "bytes 0.0012345"},
    {"legacy numeric", "3f 05 05 02", "05 01 69 0e 00 00", "bytes 36.89"},
    {"money", "3c", "00000000 08e20100", "bytes 12.3400"},
    {"money smallest", "3c", "00000080 00000000", "bytes -922337203685477.5808"},
    {"money largest", "6e08", "08 ffffff7f ffffffff", "bytes 922337203685477.5807"},
    {"money zero", "6e08", "08 00000000 00000000", "bytes 0.0000"},
    {"smallmoney", "7a", "ffffffff", "bytes -0.0001"},
    {"smallmoney nullable", "6e04", "04 20a10500", "bytes 36.8928"},
    {"datetime tick remainder 299", "3d", "25b10000 23bce200", "time 2024-02-29T13:45:30.997Z"},
    {"datetime tick remainder 1", "3d", "00000000 01000000", "time 1900-01-01T00:00:00.003Z"},
    {"datetime tick remainder 2", "6f08", "08 00000000 02000000", "time 1900-01-01T00:00:00.007Z"},
    {"datetime before 1900", "6f08", "08 462effff 00000000", "time 1753-01-01T00:00:00Z"},
    {"smalldatetime", "3a", "25b13a03", "time 2024-02-29T13:46:00Z"},
    {"smalldatetime nullable", "6f04", "04 25b13a03", "time 2024-02-29T13:46:00Z"},
    {"date", "28", "03 80460b", "time 2024-02-29T00:00:00Z"},
    {"date null", "28", "00", "null"},
    {"time(7)", "29 07", "05 870f415273", "time 0001-01-01T13:45:30.1234567Z"},
    {"time(0)", "29 00", "03 7f5101", "time 0001-01-01T23:59:59Z"},
    {"datetime2(3)", "2a 03", "07 08c5f302 80460b", "time 2024-02-29T13:45:30.12Z"},
    {"datetime2(0)", "2a 00", "06 7ac100 80460b", "time 2024-02-29T13:45:30Z"},
    // Five bytes of time before the days: each part read whole, and only its own.
    {"datetime2(7) the last instant of a day", "2a 07", "08 ffbf692ac9 80460b", "time 2024-02-29T23:59:59.9999999Z"},
    {"datetime2(4) of four bytes", "2a 04", "07 ff977f33 80460b", "time 2024-02-29T23:59:59.9999Z"},
    {"datetime2(0) the last day", "2a 00", "06 7f5101 dab937", "time 9999-12-31T23:59:59Z"},
    {"datetimeoffset(7) the last instant of a day", "2b 07", "0a ffbf692ac9 80460b 0000",
     "time 2024-02-29T23:59:59.9999999Z"},
    // Five bytes of units and three of days: one eight-byte word.
    {"datetime2(7)", "2a 07", "08 870f415273 80460b", "time 2024-02-29T13:45:30.1234567Z"},
    {"datetime2(7) units past a day carried", "2a 07", "08 ffffffffff 000000", "time 0001-01-02T06:32:31.1627775Z"},
    {"datetime2(6)", "2a 06", "08 c0b439880b 80460b", "time 2024-02-29T13:45:30.123456Z"},
    {"datetimeoffset(7) +05:30", "2b 07", "0a 4037c272a3 80460b 4a01", "time 2024-03-01T01:00:00.5+05:30"},
    {"datetimeoffset(1) +05:30", "2b 01", "08 598904 80460b 4a01", "time 2024-02-29T13:45:30.5+05:30"},
    {"datetimeoffset(1) -08:00", "2b 01", "08 c9f30b 80460b 20fe", "time 2024-02-29T13:45:30.5-08:00"},
    {"datetimeoffset local date a day after UTC", "2b 00", "08 381201 80460b 4a01",
     "time 2024-03-01T01:00:00+05:30"},
    {"datetimeoffset at +00:00", "2b 00", "08 381201 80460b 0000", "time 2024-02-29T19:30:00Z"},
    {"datetimeoffset at +14:00, the largest offset", "2b 00", "08 381201 80460b 4803", "time 2024-03-01T09:30:00+14:00"},
    {"char keeps its blanks", "af 0500 0904d00034", "0500 6162202020", "text ab   "},
    {"varchar Windows-1252", "a7 3200 0904d00034", "0100 e9", "text é"},
    {"varchar empty is not null", "a7 3200 0904d00034", "0000", "text "},
    {"varchar null", "a7 3200 0904d00034", "ffff", "null"},
    {"varchar under an LCID without code page", "a7 3200 3904000000", "0200 e941", "text \xe9" "A"},
    {"legacy varchar is Windows-1252", "27 32", "01 e9", "text é"},
    {"legacy char null", "2f 0a", "00", "null"},
    {"nvarchar", "e7 6400 0904d00034", "0a00 4700 7200 fc00 df00 6500", "text Grüße"},
    {"nchar", "ef 0400 0904d00034", "0400 6100 2000", "text a "},
    {"uniqueidentifier in wire order", "24 10", "10 31323334 3536 3738 3930 313233343536",
     "bytes 1234567890123456"},
    {"uniqueidentifier null", "24 10", "00", "null"},
    {"varbinary", "a5 ff00", "0200 2d31", "bytes -1"},
    {"varbinary empty", "a5 ff00", "0000", "bytes "},
    {"binary keeps every byte", "ad 0400", "0400 41420000", "bytes AB\\x00\\x00"},
    {"legacy varbinary", "25 10", "02 3432", "bytes 42"},
    {"text", "23 ffffff7f 0904d00034 02 0300 640062006f00 0100 7400",
     "10 00112233445566778899aabbccddeeff 0102030405060708 03000000 6162e9", "text abé"},
    {"text null by text pointer", "23 ffffff7f 0904d00034 01 0100 7400", "00", "null"},
    {"text null by data length", "23 ffffff7f 0904d00034 00", "01 aa 0102030405060708 ffffffff", "null"},
    {"ntext", "63 feffff7f 0904d00034 01 0100 7400",
     "10 00112233445566778899aabbccddeeff 0102030405060708 04000000 4700 fc00", "text Gü"},
    {"image", "22 ffffff7f 01 0100 7400",
     "10 00112233445566778899aabbccddeeff 0102030405060708 02000000 3432", "bytes 42"},
    {"varbinary(max)", "a5 ffff", "0200000000000000 02000000 2d31 00000000", "bytes -1"},
    {"varbinary(max) empty", "a5 ffff", "0000000000000000 00000000", "bytes "},
    {"varbinary(max) null", "a5 ffff", "ffffffffffffffff", "null"},
    {"varchar(max) total not stated", "a7 ffff 0904d00034",
     "feffffffffffffff 01000000 61 02000000 62e9 00000000", "text abé"},
    {"nvarchar(max) character split across chunks", "e7 ffff 0904d00034",
     "0600000000000000 03000000 470072 03000000 00fc00 00000000", "text Grü"},
    {"nvarchar(max) surrogate pair in one-byte chunks", "e7 ffff 0904d00034",
     "feffffffffffffff 01000000 3d 01000000 d8 01000000 00 01000000 de 00000000", "text \xf0\x9f\x98\x80"},
    {"nvarchar(max) with no bytes in its chunks is empty", "e7 ffff 0904d00034", "feffffffffffffff 00000000", "text "},
    {"varchar(max) null", "a7 ffff 0904d00034", "ffffffffffffffff", "null"},
    {"xml", "f1 00", "0800000000000000 08000000 3c0061002f003e00 00000000", "text <a/>"},
    {"typed xml", "f1 01 01 6400 01 6400 0200 78007800", "0200000000000000 02000000 6100 00000000", "text a"},
    {"udt", "f0 ffff 00 03 730079007300 0b 6800690065007200610072006300680079006900640000 00",
     "0300000000000000 03000000 585a5b 00000000", "bytes XZ["},
    {"nulltype", "1f", "", "null"},
    {"variant null", "62 501f0000", "00000000", "null"},
    {"variant int", "62 501f0000", "06000000 38 00 07000000", "int 7"},
    {"variant smallint -1", "62 501f0000", "04000000 34 00 ffff", "int -1"},
    {"variant smallint reads its own size", "62 501f0000", "06000000 34 00 ffff 0000", "int -1"},
    {"variant tinyint", "62 501f0000", "03000000 30 00 ff", "int 255"},
    {"variant bigint", "62 501f0000", "0a000000 7f 00 0000000000000080", "int -9223372036854775808"},
    {"variant bit", "62 501f0000", "03000000 32 00 02", "bool true"},
    {"variant real is widened", "62 501f0000", "06000000 3b 00 cdcc8c3f", "float 1.100000023841858"},
    {"variant float", "62 501f0000", "0a000000 3e 00 9a9999999999b93f", "float 0.1"},
    {"variant money", "62 501f0000", "0a000000 3c 00 00000000 08e20100", "bytes 12.3400"},
    {"variant smallmoney", "62 501f0000", "06000000 7a 00 ffffffff", "bytes -0.0001"},
    {"variant decimal uses its own scale", "62 501f0000", "09000000 6a 02 09 02 01 5e010000", "bytes 3.50"},
    {"variant numeric", "62 501f0000", "09000000 6c 02 09 00 00 2a000000", "bytes -42"},
    {"variant datetime", "62 501f0000", "0a000000 3d 00 25b10000 23bce200", "time 2024-02-29T13:45:30.997Z"},
    {"variant smalldatetime", "62 501f0000", "06000000 3a 00 25b13a03", "time 2024-02-29T13:46:00Z"},
    {"variant date", "62 501f0000", "05000000 28 00 80460b", "time 2024-02-29T00:00:00Z"},
    {"variant time(7)", "62 501f0000", "08000000 29 01 07 870f415273", "time 0001-01-01T13:45:30.1234567Z"},
    {"variant datetime2(3)", "62 501f0000", "0a000000 2a 01 03 08c5f302 80460b", "time 2024-02-29T13:45:30.12Z"},
    {"variant datetimeoffset(1)", "62 501f0000", "0b000000 2b 01 01 598904 80460b 4a01",
     "time 2024-02-29T13:45:30.5+05:30"},
    {"variant uniqueidentifier", "62 501f0000", "12000000 24 00 31323334 3536 3738 3930 313233343536",
     "bytes 1234567890123456"},
    {"variant varbinary", "62 501f0000", "06000000 a5 02 0800 3432", "bytes 42"},
    {"variant varchar uses its own collation", "62 501f0000", "0b000000 a7 07 3904000000 0800 e941",
     "text \xe9" "A"},
    {"variant char Windows-1252", "62 501f0000", "0a000000 af 07 0904d00034 0800 e9", "text é"},
    {"variant nvarchar", "62 501f0000", "0d000000 e7 07 0904d00034 0800 4700 fc00", "text Gü"},
};

ColumnTypeInfo typeOf(const char* typeInfoHex) {
  std::string bytes = fromHex(typeInfoHex);
  MemoryReader in(bytes);
  // The reader works on the local string, which outlives it here; the parsed type is returned by
  // value.
  Result<ColumnTypeInfo> type = readTypeInfo(in);
  EXPECT_TRUE(type.ok()) << typeInfoHex << ": " << (type.ok() ? "" : type.error());
  // A row whose type bytes are longer than the parser needs is a mistake in the table or the
  // parser, and would otherwise go unnoticed.
  EXPECT_TRUE(in.atEnd()) << "TYPE_INFO not read to its end: " << typeInfoHex;
  // After a failed parse a default type lets the test go on to its other rows, since the failure
  // has already been recorded above.
  return type.ok() ? type.value() : ColumnTypeInfo{};
}

// The value as one chunk; a value of no bytes gets no chunk at all.
std::vector<std::string_view> wholeChunk(std::string_view bytes) {
  // The nulltype row is such a value: its null is known from the type alone, so decoding must
  // succeed without reading anything. The view returned otherwise points into the caller's bytes,
  // which must outlive the reader.
  if (bytes.empty()) return {};
  return {bytes};
}

// Decodes and checks that exactly the value's bytes were consumed.
std::string decodeAll(const ColumnTypeInfo& type, MemoryReader& in, ColumnValue& value) {
  Status status = decodeValue(type, in, value);
  // The prefix keeps a failure apart from any decoded value in the comparison, so one string can
  // stand for either outcome.
  if (!status) return "failure " + status.error();
  // Unread bytes would be taken for the start of the next column in a real row, so a correct value
  // with bytes left over still counts as wrong.
  if (!in.atEnd()) return "bytes left after " + describe(value);
  return describe(value);
}

TEST(DecodeValue, EveryTypeWhole) {
  // Because the holder is not reset between rows, a decoder that forgets to replace the kind or
  // the data of the row before produces a wrong text here.
  ColumnValue value;  // one holder for all, as the response reader reuses it
  for (const ValueCase& c : kValues) {
    std::string bytes = fromHex(c.value);
    MemoryReader in(wholeChunk(bytes));
    EXPECT_EQ(decodeAll(typeOf(c.typeInfo), in, value), c.expected) << c.name;
  }
}

// With one byte per chunk, each field of more than one byte crosses a chunk boundary. The expected
// texts are the same as for whole values, so the chunking must not be visible in the result.
TEST(DecodeValue, EveryTypeInOneByteChunks) {
  ColumnValue value;
  for (const ValueCase& c : kValues) {
    std::string bytes = fromHex(c.value);
    MemoryReader in(oneByteChunks(bytes));
    EXPECT_EQ(decodeAll(typeOf(c.typeInfo), in, value), c.expected) << c.name;
  }
}

// Several rows fix which of two errors wins. A length that the type can never have is reported
// with the type's own text, even if it also exceeds the column's maximum; a length that is valid
// for the type but too large for the column gets the maximum-length text. In the variant rows,
// 28230000 is 9000, above the column's 501f0000, which is 8016. The offset 4903 is 841 minutes,
// one more than the 840 of +14:00, and b7fc is -841.
const ValueCase kFailures[] = {
    {"intn of length 3", "2604", "03 010203", "Invalid TDS stream: Invalid size for INTNTYPE: 3"},
    {"bitn of length 2", "6802", "02 0101", "Invalid TDS stream: Invalid size for BITNTYPE"},
    {"fltn of length 2", "6d08", "02 0000", "Invalid TDS stream: Invalid size for FLTNTYPE"},
    {"moneyn of length 2", "6e08", "02 0000", "Invalid TDS stream: Invalid size for MONEYNTYPE"},
    {"datetimn of length 2", "6f08", "02 0000", "Invalid TDS stream: Invalid size for DATETIMENTYPE"},
    {"date of length 2", "28", "02 0000", "Invalid TDS stream: Invalid size for DATENTYPE"},
    {"time of length 2", "29 07", "02 0000", "Invalid TDS stream: Invalid size for TIMENTYPE"},
    {"time of length 6", "29 07", "06 000000000000", "Invalid TDS stream: Invalid size for TIMENTYPE"},
    {"datetime2 without a time part", "2a 07", "03 80460b", "Invalid TDS stream: Invalid size for DATETIME2NTYPE"},
    {"datetimeoffset too short", "2b 07", "04 00000000", "Invalid TDS stream: Invalid size for DATETIMEOFFSETNTYPE"},
    {"datetimeoffset beyond +14:00", "2b 00", "08 381201 80460b 4903",
     "Invalid TDS stream: Invalid offset for DATETIMEOFFSETNTYPE: 841 minutes"},
    {"datetimeoffset beyond -14:00", "2b 00", "08 381201 80460b b7fc",
     "Invalid TDS stream: Invalid offset for DATETIMEOFFSETNTYPE: -841 minutes"},
    {"nvarchar of 3 bytes", "e7 6400 0904d00034", "0300 610062",
     "Invalid TDS stream: Invalid UCS2 encoding: Illegal UCS2 string length: 3"},
    {"nvarchar(max) of 3 bytes", "e7 ffff 0904d00034", "0300000000000000 03000000 610062 00000000",
     "Invalid TDS stream: Invalid UCS2 encoding: Illegal UCS2 string length: 3"},
    {"decimal of 6 bytes", "6a 11 26 00", "06 01 0000000000", "Invalid TDS stream: Invalid size for DECIMAL/NUMERIC type: 6"},
    {"decimal of 18 bytes", "6a 12 26 00", "12 01 000000000000000000000000000000000000",
     "Invalid TDS stream: Invalid size for DECIMAL/NUMERIC type: 18"},
    {"uniqueidentifier of 15 bytes", "24 10", "0f 000000000000000000000000000000",
     "Invalid TDS stream: Invalid size for GUIDTYPE: 15"},
    {"varbinary longer than its column", "a5 0200", "0300 414243",
     "Invalid TDS stream: BIGVARBINTYPE value length 3 exceeds the column's maximum length 2"},
    {"legacy char longer than its column", "2f 02", "03 414243",
     "Invalid TDS stream: CHARTYPE value length 3 exceeds the column's maximum length 2"},
    {"text longer than its column", "23 02000000 0904d00034 00", "01 aa 0102030405060708 03000000 414243",
     "Invalid TDS stream: TEXTTYPE value length 3 exceeds the column's maximum length 2"},
    // A value longer than its column declared fails for every type, even where
    // its length alone would decode.
    {"intn longer than its column", "2601", "08 efcdab8967452301",
     "Invalid TDS stream: INTNTYPE value length 8 exceeds the column's maximum length 1"},
    {"bitn longer than its column", "6800", "01 01",
     "Invalid TDS stream: BITNTYPE value length 1 exceeds the column's maximum length 0"},
    {"fltn longer than its column", "6d04", "08 9a9999999999b93f",
     "Invalid TDS stream: FLTNTYPE value length 8 exceeds the column's maximum length 4"},
    {"moneyn longer than its column", "6e04", "08 00000000 08e20100",
     "Invalid TDS stream: MONEYNTYPE value length 8 exceeds the column's maximum length 4"},
    {"datetimn longer than its column", "6f04", "08 25b10000 ac6ce600",
     "Invalid TDS stream: DATETIMNTYPE value length 8 exceeds the column's maximum length 4"},
    {"decimal longer than its column", "6a 05 09 02", "09 01 5e010000 00000000",
     "Invalid TDS stream: DECIMALNTYPE value length 9 exceeds the column's maximum length 5"},
    {"legacy numeric longer than its column", "3f 05 05 02", "09 01 5e010000 00000000",
     "Invalid TDS stream: NUMERICTYPE value length 9 exceeds the column's maximum length 5"},
    {"time(0) longer than its scale allows", "29 00", "05 0000000000",
     "Invalid TDS stream: TIMENTYPE value length 5 exceeds the column's maximum length 3"},
    {"datetime2(0) longer than its scale allows", "2a 00", "08 00000000 80460b",
     "Invalid TDS stream: DATETIME2NTYPE value length 8 exceeds the column's maximum length 6"},
    {"datetimeoffset(0) longer than its scale allows", "2b 00", "0a 0000000000 80460b 0000",
     "Invalid TDS stream: DATETIMEOFFSETNTYPE value length 10 exceeds the column's maximum length 8"},
    // Longer than its column and of a length its type never has: the type's
    // own text comes first.
    {"date longer than its column", "28", "04 80460b00", "Invalid TDS stream: Invalid size for DATENTYPE"},
    {"datetime2(7) of 9 bytes", "2a 07", "09 0000000000 000000 00", "Invalid TDS stream: Invalid size for DATETIME2NTYPE"},
    {"datetimeoffset(7) of 11 bytes", "2b 07", "0b 0000000000 000000 0000 00",
     "Invalid TDS stream: Invalid size for DATETIMEOFFSETNTYPE"},
    {"bitn of length 2 in a bit column", "6801", "02 0101", "Invalid TDS stream: Invalid size for BITNTYPE"},
    {"intn of length 3 in a tinyint column", "2601", "03 010203", "Invalid TDS stream: Invalid size for INTNTYPE: 3"},
    {"fltn of length 5 in a real column", "6d04", "05 0000000000", "Invalid TDS stream: Invalid size for FLTNTYPE"},
    {"moneyn of length 5 in a smallmoney column", "6e04", "05 0000000000",
     "Invalid TDS stream: Invalid size for MONEYNTYPE"},
    {"datetimn of length 5 in a smalldatetime column", "6f04", "05 0000000000",
     "Invalid TDS stream: Invalid size for DATETIMENTYPE"},
    {"decimal of length 6 in a column of maximum 5", "6a 05 09 02", "06 01 5e0100 0000",
     "Invalid TDS stream: Invalid size for DECIMAL/NUMERIC type: 6"},
    {"variant longer than its column with a base type it cannot have", "62 501f0000", "60230000 00 00",
     "Invalid TDS stream: Invalid variant typeid"},
    {"variant varchar longer than its column", "62 10000000", "14000000 a7 07 0904d00034 0800 6162636465666768696a6b",
     "Invalid TDS stream: SSVARIANTTYPE value length 20 exceeds the column's maximum length 16"},
    {"uniqueidentifier longer than its column", "24 10", "11 0000000000000000000000000000000000",
     "Invalid TDS stream: GUIDTYPE value length 17 exceeds the column's maximum length 16"},
    {"nvarchar longer than its column", "e7 0200 0904d00034", "0400 61006200",
     "Invalid TDS stream: NVARCHARTYPE value length 4 exceeds the column's maximum length 2"},
    {"int cut short", "38", "0102", "EOF"},
    {"varchar cut short", "a7 3200 0904d00034", "0500 6162", "EOF"},
    {"text pointer cut short", "23 ffffff7f 0904d00034 00", "10 0011", "EOF"},
    {"plp total cut short", "a5 ffff", "020000", "EOF"},
    {"plp chunk cut short", "a5 ffff", "0400000000000000 04000000 3432",
     "Invalid TDS stream: Reading PLP type failed: EOF"},
    {"plp without its terminator", "e7 ffff 0904d00034", "feffffffffffffff 02000000 4100",
     "Invalid TDS stream: Reading PLP type failed: EOF"},
    {"plp chunks beyond the stated total", "a5 ffff", "0100000000000000 02000000 3432 00000000",
     "Invalid TDS stream: PLP chunks exceed the stated total length 1"},
    {"plp chunks short of the stated total", "a5 ffff", "0400000000000000 02000000 3432 00000000",
     "Invalid TDS stream: PLP chunks hold 2 bytes of the stated total length 4"},
    {"variant of an unlisted base type", "62 501f0000", "03000000 e0 00 00", "Invalid TDS stream: Invalid variant typeid"},
    {"variant of a base type with no table entry", "62 501f0000", "03000000 26 00 00",
     "Invalid TDS stream: Invalid variant typeid"},
    {"variant shorter than its header", "62 501f0000", "01000000 38", "Invalid TDS stream: Invalid sql_variant length 1"},
    {"variant int with properties", "62 501f0000", "07000000 38 01 00 07000000",
     "Invalid TDS stream: Invalid sql_variant property count 1 for base type 56"},
    {"variant properties beyond its total", "62 501f0000", "03000000 e7 07 0904d00034 0800",
     "Invalid TDS stream: Invalid sql_variant property count 7 for base type 231"},
    {"variant int shorter than its size", "62 501f0000", "04000000 38 00 0700", "Invalid TDS stream: Invalid sql_variant length 4"},
    {"variant datetime of 4 bytes", "62 501f0000", "06000000 3d 00 25b13a03", "Invalid TDS stream: Invalid sql_variant length 6"},
    {"variant longer than its column", "62 501f0000", "28230000 38 00",
     "Invalid TDS stream: SSVARIANTTYPE value length 9000 exceeds the column's maximum length 8016"},
    {"variant time(8)", "62 501f0000", "08000000 29 01 08 0000000000",
     "Invalid TDS stream: Invalid scale for TIME/DATETIME2/DATETIMEOFFSET type"},
    {"variant nvarchar of 3 bytes", "62 501f0000", "0c000000 e7 07 0904d00034 0800 410042",
     "Invalid TDS stream: Invalid UCS2 encoding: Illegal UCS2 string length: 3"},
    {"variant value cut short", "62 501f0000", "06000000 38 00 0700", "EOF"},
};

TEST(DecodeValue, MalformedValuesFailWithTheirText) {
  // The holder goes through failed decodes one after the other, so a failure must not leave it in
  // a state that disturbs the next row.
  ColumnValue value;
  for (const ValueCase& c : kFailures) {
    std::string bytes = fromHex(c.value);
    MemoryReader whole(bytes);
    EXPECT_EQ(decodeAll(typeOf(c.typeInfo), whole, value), std::string("failure ") + c.expected) << c.name;
    // A second reader is needed because the first has already been advanced. The text must be
    // identical, so an error may not depend on how much of the value arrived together.
    MemoryReader chunked(oneByteChunks(bytes));
    EXPECT_EQ(decodeAll(typeOf(c.typeInfo), chunked, value), std::string("failure ") + c.expected)
        << c.name << " (one-byte chunks)";
  }
}

// The decoder chosen once per column must do exactly what decodeValue does,
// for every value, every failure and every way the bytes are chunked.
TEST(DecodeValue, ColumnDecodersMatchDecodeValue) {
  // Runs one decoder with its own reader and holder, so the two sides of a comparison share no
  // state. Bytes left over are noted in the text rather than treated as a failure, which makes
  // both decoders agree on how far they read as well.
  const auto outcome = [](ValueDecoder decoder, const ColumnTypeInfo& type, std::vector<std::string_view> chunks) {
    MemoryReader in(std::move(chunks));
    ColumnValue value;
    // The holder starts with an old text, so a decoder that returns success without setting the
    // value shows that text instead of the right one.
    value.setText("left from an earlier row");
    const Status status = decoder(type, in, value);
    if (!status) return "failure " + status.error();
    return describe(value) + (in.atEnd() ? "" : " (bytes left)");
  };
  // The two arrays differ in length and so in type; spans let one loop run over both.
  for (std::span<const ValueCase> cases : {std::span<const ValueCase>(kValues), std::span<const ValueCase>(kFailures)}) {
    for (const ValueCase& c : cases) {
      const ColumnTypeInfo type = typeOf(c.typeInfo);
      const std::string bytes = fromHex(c.value);
      // The full length is included, so the complete value is compared along with each shorter cut
      // of it.
      for (size_t length = 0; length <= bytes.size(); ++length) {
        const std::string prefix = bytes.substr(0, length);
        // decodeValue serves as the reference here, not the expected text of the row, because a
        // cut value has no expected text of its own. The rows are checked against their texts in
        // the tests above.
        EXPECT_EQ(outcome(valueDecoderFor(type), type, wholeChunk(prefix)),
                  outcome(&decodeValue, type, wholeChunk(prefix)))
            << c.name << " cut to " << length;
        // The same cuts again byte by byte, where a decoder with a shortcut for values lying whole
        // in one chunk cannot take it.
        EXPECT_EQ(outcome(valueDecoderFor(type), type, oneByteChunks(prefix)),
                  outcome(&decodeValue, type, oneByteChunks(prefix)))
            << c.name << " cut to " << length << " in one-byte chunks";
      }
    }
  }
}

// Stepping over a value consumes exactly the bytes decoding it would, in
// whatever chunks they come, and fails where its framing is broken.
TEST(SkipValue, ConsumesExactlyTheValue) {
  for (const ValueCase& c : kValues) {
    const std::string bytes = fromHex(c.value);
    // Each pass gets its own reader over the same bytes. The bytes string is declared outside the
    // loop because the chunks are only views into it.
    for (auto chunks : {wholeChunk(bytes), oneByteChunks(bytes)}) {
      MemoryReader in(chunks);
      Status skipped = skipValue(typeOf(c.typeInfo), in);
      EXPECT_TRUE(skipped.ok()) << c.name << ": " << skipped.error();
      // Skipping one byte too few or too many would shift the columns after it, so reaching the
      // end matters as much as the status.
      EXPECT_TRUE(in.atEnd()) << c.name;
    }
    // The full length is left out, as it has just been shown to succeed. For the nulltype row,
    // which has no bytes, this loop does not run at all.
    for (size_t length = 0; length < bytes.size(); ++length) {
      const std::string prefix = bytes.substr(0, length);
      MemoryReader in(oneByteChunks(prefix));
      // Only the failure is required here, not its text: running out of bytes must not be mistaken
      // for the end of the value.
      EXPECT_FALSE(skipValue(typeOf(c.typeInfo), in).ok()) << c.name << " cut to " << length;
    }
  }
}

// Values are self-delimiting, so no proper prefix of one is a value: each
// must end in a failure, never in a read past the data.
TEST(DecodeValue, EveryTruncatedValueFails) {
  ColumnValue value;
  for (const ValueCase& c : kValues) {
    std::string bytes = fromHex(c.value);
    // Starting at 0 covers the case where the stream ends before the value has begun.
    for (size_t length = 0; length < bytes.size(); ++length) {
      std::string prefix = bytes.substr(0, length);
      MemoryReader in(oneByteChunks(prefix));
      // The holder is reused across all cuts, so it passes through many half-finished decodes.
      Status status = decodeValue(typeOf(c.typeInfo), in, value);
      EXPECT_FALSE(status.ok()) << c.name << " cut to " << length << " bytes";
    }
  }
}

// Random bytes after every type: whatever they hold, decoding ends with a
// value or a failure text. Run under AddressSanitizer (-fsanitize=address),
// it also shows that nothing is read out of bounds on the way.
TEST(DecodeValue, RandomBytesNeverCrash) {
  // The fixed seed makes a run repeatable, so a failing round can be reproduced.
  std::mt19937 random(20240229);
  ColumnValue value;
  for (int round = 0; round < 200; ++round) {
    for (const ValueCase& c : kValues) {
      std::string bytes = fromHex(c.value);
      for (char& b : bytes) {
        // About one byte in four is replaced, which leaves enough of the value intact for decoding
        // to get past the length prefix in many rounds and reach the later checks.
        if (random() % 4 == 0) b = static_cast<char>(random());
      }
      // Appends zero to three copies of one random byte, so that a damaged length that became
      // slightly larger may still find data to read.
      bytes.resize(bytes.size() + random() % 4, static_cast<char>(random()));
      MemoryReader in(oneByteChunks(bytes));
      Status status = decodeValue(typeOf(c.typeInfo), in, value);
      // Success needs no further check, since damaged bytes may well form another valid value. A
      // failure must at least say why.
      if (!status) {
        EXPECT_FALSE(status.error().empty()) << c.name;
      }
    }
  }
}

// A server that claims the largest size a value can have and sends a few
// bytes must not make the decoder reserve the claimed size: the stream ends
// first.
TEST(DecodeValue, HostilePlpTotalIsOnlyAHint) {
  // The stated total is 0x7FFFFFFF, about 2 GiB, and the first chunk claims 0x10000000 bytes, 256
  // MiB, but only three bytes follow.
  std::string bytes = fromHex("ffffff7f00000000 00000010 414243");
  // One type is kept as bytes and the other is converted from UTF-16, so the limit is checked for
  // both kinds of data.
  for (const char* typeInfo : {"a5 ffff", "e7 ffff 0904d00034"}) {
    ColumnValue value;
    MemoryReader in(bytes);
    Status status = decodeValue(typeOf(typeInfo), in, value);
    EXPECT_EQ(status.error(), "Invalid TDS stream: Reading PLP type failed: EOF");
    // The factor of two leaves room for a string that allocates more than it was asked for, while
    // still failing if memory was reserved for the claimed size.
    EXPECT_LE(value.data.capacity(), 2 * kPlpReserveLimit);
  }
}

TEST(DecodeValue, PlpWithUnknownTotalAndManyChunks) {
  std::string text(100'000, 'x');
  // This total, -2 as a signed number, says that the length is not stated, so the decoder has to
  // rely on the chunks alone.
  std::string wire = fromHex("feffffffffffffff");
  // 100,000 bytes in steps of 7 make 14,285 full chunks and a last one of 5 bytes.
  for (size_t i = 0; i < text.size(); i += 7) {
    std::string part = text.substr(i, 7);
    uint32_t length = static_cast<uint32_t>(part.size());
    // Copies the length as it lies in memory, which gives the little-endian order of the wire on a
    // little-endian host.
    wire.append(reinterpret_cast<const char*>(&length), 4);
    wire += part;
  }
  // A chunk length of zero ends the value; without it the decoder would look for another chunk and
  // meet the end of the data.
  wire.append(4, '\0');
  // After the 8-byte total each chunk takes 11 bytes, so 371 of them end at 4089. The cut at 4096
  // therefore falls inside a chunk, after its length and three of its seven data bytes. The array
  // owns both pieces while the reader holds views of them.
  std::string packetSized[] = {wire.substr(0, 4096), wire.substr(4096)};
  MemoryReader in(std::vector<std::string_view>{packetSized[0], packetSized[1]});
  ColumnValue value;
  ASSERT_TRUE(decodeValue(typeOf("a7 ffff 0904d00034"), in, value).ok());
  EXPECT_EQ(value.kind, ValueKind::Text);
  EXPECT_EQ(value.data, text);
  // Shows that the terminator was consumed too and not left for the next column.
  EXPECT_TRUE(in.atEnd());
}

// Bytes values cross the boundary between packets intact, and a longer value
// followed by a shorter one leaves nothing of the first behind.
TEST(DecodeValue, ReusedHolderAcrossPacketBoundaries) {
  ColumnTypeInfo type = typeOf("a5 ff00");
  // Two values in a row: six bytes "ABCDEF", then one byte "Z", each with a two-byte length.
  std::string first = fromHex("0600 414243444546 0100 5a");
  // The first piece ends after the length and "AB", so the first value is split. The cut is made
  // on string_view, because substr on the string itself would return temporaries and leave the
  // reader with dangling views.
  MemoryReader in(std::vector<std::string_view>{std::string_view(first).substr(0, 4), std::string_view(first).substr(4)});
  ColumnValue value;
  ASSERT_TRUE(decodeValue(type, in, value).ok());
  EXPECT_EQ(describe(value), "bytes ABCDEF");
  // The same reader goes on where the first value ended, so this also fails if the split value was
  // read too far or not far enough.
  ASSERT_TRUE(decodeValue(type, in, value).ok());
  EXPECT_EQ(describe(value), "bytes Z");
}

}  // namespace
}  // namespace sqlserver
