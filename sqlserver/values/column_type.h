// Type information of one result column, read from its COLMETADATA entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sqlserver/values/byte_reader.h"
#include "sqlserver/text/codepage.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

// TDS data type codes (MS-TDS 2.2.5.4).
namespace typecode {
inline constexpr uint8_t kNull = 0x1F;
inline constexpr uint8_t kImage = 0x22;
inline constexpr uint8_t kText = 0x23;
inline constexpr uint8_t kGuid = 0x24;
inline constexpr uint8_t kVarBinary = 0x25;
inline constexpr uint8_t kIntN = 0x26;
inline constexpr uint8_t kVarChar = 0x27;
inline constexpr uint8_t kDateN = 0x28;
inline constexpr uint8_t kTimeN = 0x29;
inline constexpr uint8_t kDateTime2N = 0x2A;
inline constexpr uint8_t kDateTimeOffsetN = 0x2B;
inline constexpr uint8_t kBinary = 0x2D;
inline constexpr uint8_t kChar = 0x2F;
inline constexpr uint8_t kInt1 = 0x30;
inline constexpr uint8_t kBit = 0x32;
inline constexpr uint8_t kInt2 = 0x34;
inline constexpr uint8_t kDecimal = 0x37;
inline constexpr uint8_t kInt4 = 0x38;
inline constexpr uint8_t kDateTim4 = 0x3A;
inline constexpr uint8_t kFlt4 = 0x3B;
inline constexpr uint8_t kMoney = 0x3C;
inline constexpr uint8_t kDateTime = 0x3D;
inline constexpr uint8_t kFlt8 = 0x3E;
inline constexpr uint8_t kNumeric = 0x3F;
inline constexpr uint8_t kVariant = 0x62;
inline constexpr uint8_t kNText = 0x63;
inline constexpr uint8_t kBitN = 0x68;
inline constexpr uint8_t kDecimalN = 0x6A;
inline constexpr uint8_t kNumericN = 0x6C;
inline constexpr uint8_t kFltN = 0x6D;
inline constexpr uint8_t kMoneyN = 0x6E;
inline constexpr uint8_t kDateTimN = 0x6F;
inline constexpr uint8_t kMoney4 = 0x7A;
inline constexpr uint8_t kInt8 = 0x7F;
inline constexpr uint8_t kBigVarBinary = 0xA5;
inline constexpr uint8_t kBigVarChar = 0xA7;
inline constexpr uint8_t kBigBinary = 0xAD;
inline constexpr uint8_t kBigChar = 0xAF;
inline constexpr uint8_t kNVarChar = 0xE7;
inline constexpr uint8_t kNChar = 0xEF;
inline constexpr uint8_t kUdt = 0xF0;
inline constexpr uint8_t kXml = 0xF1;
}  // namespace typecode

// How each value of a column is framed in a row.
enum class ValueForm : uint8_t { Fixed, ByteLength, ShortLength, LongLength, PartialLength, Variant };

// What the bytes of a value hold, decided once per column from its type code
// so that decoding a value needs a single dispatch.
enum class Content : uint8_t {
  Null, Integer, Boolean, Single, Float, Money, DateTime, Date, Time, DateTime2, DateTimeOffset,
  Decimal, Guid, Bytes, CodePageText, Utf16Text,
};
// How many contents there are: tables indexed by Content have this many rows.
inline constexpr size_t kContentCount = static_cast<size_t>(Content::Utf16Text) + 1;

// The MS-TDS name of a listed type code ("INTNTYPE"); nullptr for any other.
const char* typeCodeName(uint8_t code);

// The content of a listed type code's values.
Content contentOfType(uint8_t typeCode);

// The short-length maximum that announces the partial-length (max) form.
inline constexpr uint32_t kMaxLengthPartial = 0xFFFF;

struct ColumnTypeInfo {
  uint8_t typeCode = 0;
  ValueForm form = ValueForm::Fixed;
  Content content = Content::Null;
  uint32_t maxLength = 0;
  uint8_t precision = 0;
  uint8_t scale = 0;
  uint8_t collation[5] = {0, 0, 0, 0, 0};
  // Resolved once per column for char, varchar and text values; nullptr means
  // the collation passes bytes through unchanged.
  const CodePage* codePage = nullptr;
};

// Reads the TYPE_INFO that follows a column's user type and flags.
Result<ColumnTypeInfo> readTypeInfo(ByteReader& in);

// Bytes of the time part of time(n), datetime2(n) and datetimeoffset(n) for scale n <= 7.
inline uint32_t timeBytesForScale(uint8_t scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// The largest scale of time, datetime2 and datetimeoffset.
inline constexpr uint8_t kMaxTimeScale = 7;

}  // namespace sqlserver
