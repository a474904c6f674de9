#include "sqlserver/values/column_type.h"

#include <string>

namespace sqlserver {
namespace {

namespace tc = typecode;

Failure streamEnd(const ByteReader& in) { return fail(in.error()); }

// Names inside TYPE_INFO (table names, UDT and XML schema names) describe the
// column but play no part in its values, so they are skipped, not decoded.
bool skipUtf16Name(ByteReader& in, bool twoByteCount) {
  uint32_t chars = 0;
  if (twoByteCount) {
    uint16_t count = 0;
    if (!in.u16le(count)) return false;
    chars = count;
  } else {
    uint8_t count = 0;
    if (!in.u8(count)) return false;
    chars = count;
  }
  return in.skip(size_t{chars} * 2);
}

// The table name of a text, ntext or image column: a part count, then each part.
bool skipTableName(ByteReader& in) {
  uint8_t parts = 0;
  if (!in.u8(parts)) return false;
  for (int i = 0; i < parts; ++i) {
    if (!skipUtf16Name(in, true)) return false;
  }
  return true;
}

bool readCollation(ByteReader& in, ColumnTypeInfo& info) {
  std::string_view bytes;
  if (!in.take(5, bytes)) return false;
  for (int i = 0; i < 5; ++i) info.collation[i] = static_cast<uint8_t>(bytes[i]);
  info.codePage = codePageForCollation(info.collation);
  return true;
}

bool readByteMax(ByteReader& in, ColumnTypeInfo& info) {
  uint8_t max = 0;
  if (!in.u8(max)) return false;
  info.maxLength = max;
  return true;
}

bool readShortMax(ByteReader& in, ColumnTypeInfo& info) {
  uint16_t max = 0;
  if (!in.u16le(max)) return false;
  info.maxLength = max;
  info.form = max == kMaxLengthPartial ? ValueForm::PartialLength : ValueForm::ShortLength;
  return true;
}

bool readUdtInfo(ByteReader& in, ColumnTypeInfo& info) {
  uint16_t max = 0;
  if (!in.u16le(max)) return false;
  info.maxLength = max;
  // Database, schema and type names, then the assembly-qualified name.
  return skipUtf16Name(in, false) && skipUtf16Name(in, false) && skipUtf16Name(in, false) &&
         skipUtf16Name(in, true);
}

bool readXmlInfo(ByteReader& in, ColumnTypeInfo& info) {
  info.maxLength = kMaxLengthPartial;
  uint8_t schemaPresent = 0;
  if (!in.u8(schemaPresent)) return false;
  if (schemaPresent == 0) return true;
  // Database, owning schema, then the schema collection name.
  return skipUtf16Name(in, false) && skipUtf16Name(in, false) && skipUtf16Name(in, true);
}

uint32_t fixedSize(uint8_t code) {
  switch (code) {
    case tc::kNull: return 0;
    case tc::kInt1: case tc::kBit: return 1;
    case tc::kInt2: return 2;
    case tc::kInt4: case tc::kDateTim4: case tc::kFlt4: case tc::kMoney4: return 4;
    default: return 8;  // money, datetime, float, bigint
  }
}

// Reads what follows the type code. Returns false at the end of the stream.
// Time types with a bad scale are reported by the caller.
bool readDetails(ByteReader& in, ColumnTypeInfo& info) {
  switch (info.typeCode) {
    case tc::kNull: case tc::kInt1: case tc::kBit: case tc::kInt2: case tc::kInt4:
    case tc::kDateTim4: case tc::kFlt4: case tc::kMoney4: case tc::kMoney:
    case tc::kDateTime: case tc::kFlt8: case tc::kInt8:
      info.form = ValueForm::Fixed;
      info.maxLength = fixedSize(info.typeCode);
      return true;
    case tc::kVarChar: case tc::kChar:
      // These older types carry no collation; their bytes are Windows-1252,
      // which is what the zero collation selects.
      info.codePage = codePageForCollation(info.collation);
      [[fallthrough]];
    case tc::kGuid: case tc::kIntN: case tc::kBitN: case tc::kFltN: case tc::kMoneyN:
    case tc::kDateTimN: case tc::kVarBinary: case tc::kBinary:
      info.form = ValueForm::ByteLength;
      return readByteMax(in, info);
    case tc::kDecimalN: case tc::kNumericN: case tc::kDecimal: case tc::kNumeric:
      info.form = ValueForm::ByteLength;
      return readByteMax(in, info) && in.u8(info.precision) && in.u8(info.scale);
    case tc::kDateN:
      info.form = ValueForm::ByteLength;
      info.maxLength = 3;
      return true;
    case tc::kTimeN: case tc::kDateTime2N: case tc::kDateTimeOffsetN:
      info.form = ValueForm::ByteLength;
      return in.u8(info.scale);
    case tc::kBigVarBinary: case tc::kBigBinary:
      return readShortMax(in, info);
    case tc::kBigVarChar: case tc::kBigChar: case tc::kNVarChar: case tc::kNChar:
      return readShortMax(in, info) && readCollation(in, info);
    case tc::kImage:
      info.form = ValueForm::LongLength;
      return in.u32le(info.maxLength) && skipTableName(in);
    case tc::kText: case tc::kNText:
      info.form = ValueForm::LongLength;
      return in.u32le(info.maxLength) && readCollation(in, info) && skipTableName(in);
    case tc::kVariant:
      info.form = ValueForm::Variant;
      return in.u32le(info.maxLength);
    case tc::kUdt:
      info.form = ValueForm::PartialLength;
      return readUdtInfo(in, info);
    case tc::kXml:
      info.form = ValueForm::PartialLength;
      return readXmlInfo(in, info);
  }
  return false;  // not reached: the caller checks the code first
}

bool isTimeType(uint8_t code) {
  return code == tc::kTimeN || code == tc::kDateTime2N || code == tc::kDateTimeOffsetN;
}

}  // namespace

const char* typeCodeName(uint8_t code) {
  switch (code) {
    case tc::kNull: return "NULLTYPE";
    case tc::kImage: return "IMAGETYPE";
    case tc::kText: return "TEXTTYPE";
    case tc::kGuid: return "GUIDTYPE";
    case tc::kVarBinary: return "VARBINARYTYPE";
    case tc::kIntN: return "INTNTYPE";
    case tc::kVarChar: return "VARCHARTYPE";
    case tc::kDateN: return "DATENTYPE";
    case tc::kTimeN: return "TIMENTYPE";
    case tc::kDateTime2N: return "DATETIME2NTYPE";
    case tc::kDateTimeOffsetN: return "DATETIMEOFFSETNTYPE";
    case tc::kBinary: return "BINARYTYPE";
    case tc::kChar: return "CHARTYPE";
    case tc::kInt1: return "INT1TYPE";
    case tc::kBit: return "BITTYPE";
    case tc::kInt2: return "INT2TYPE";
    case tc::kDecimal: return "DECIMALTYPE";
    case tc::kInt4: return "INT4TYPE";
    case tc::kDateTim4: return "DATETIM4TYPE";
    case tc::kFlt4: return "FLT4TYPE";
    case tc::kMoney: return "MONEYTYPE";
    case tc::kDateTime: return "DATETIMETYPE";
    case tc::kFlt8: return "FLT8TYPE";
    case tc::kNumeric: return "NUMERICTYPE";
    case tc::kVariant: return "SSVARIANTTYPE";
    case tc::kNText: return "NTEXTTYPE";
    case tc::kBitN: return "BITNTYPE";
    case tc::kDecimalN: return "DECIMALNTYPE";
    case tc::kNumericN: return "NUMERICNTYPE";
    case tc::kFltN: return "FLTNTYPE";
    case tc::kMoneyN: return "MONEYNTYPE";
    case tc::kDateTimN: return "DATETIMNTYPE";
    case tc::kMoney4: return "MONEY4TYPE";
    case tc::kInt8: return "INT8TYPE";
    case tc::kBigVarBinary: return "BIGVARBINTYPE";
    case tc::kBigVarChar: return "BIGVARCHRTYPE";
    case tc::kBigBinary: return "BIGBINARYTYPE";
    case tc::kBigChar: return "BIGCHARTYPE";
    case tc::kNVarChar: return "NVARCHARTYPE";
    case tc::kNChar: return "NCHARTYPE";
    case tc::kUdt: return "UDTTYPE";
    case tc::kXml: return "XMLTYPE";
  }
  return nullptr;
}

Content contentOfType(uint8_t code) {
  switch (code) {
    case tc::kInt1: case tc::kInt2: case tc::kInt4: case tc::kInt8: case tc::kIntN: return Content::Integer;
    case tc::kBit: case tc::kBitN: return Content::Boolean;
    // Only the fixed-length real is delivered as a single; the nullable form widens it.
    case tc::kFlt4: return Content::Single;
    case tc::kFlt8: case tc::kFltN: return Content::Float;
    case tc::kMoney: case tc::kMoney4: case tc::kMoneyN: return Content::Money;
    case tc::kDateTime: case tc::kDateTim4: case tc::kDateTimN: return Content::DateTime;
    case tc::kDateN: return Content::Date;
    case tc::kTimeN: return Content::Time;
    case tc::kDateTime2N: return Content::DateTime2;
    case tc::kDateTimeOffsetN: return Content::DateTimeOffset;
    case tc::kDecimal: case tc::kNumeric: case tc::kDecimalN: case tc::kNumericN: return Content::Decimal;
    case tc::kGuid: return Content::Guid;
    case tc::kVarBinary: case tc::kBinary: case tc::kBigVarBinary: case tc::kBigBinary: case tc::kImage:
    case tc::kUdt:
      return Content::Bytes;
    case tc::kVarChar: case tc::kChar: case tc::kBigVarChar: case tc::kBigChar: case tc::kText:
      return Content::CodePageText;
    case tc::kNVarChar: case tc::kNChar: case tc::kNText: case tc::kXml: return Content::Utf16Text;
  }
  return Content::Null;  // NULLTYPE; unlisted codes are refused before they get here
}

Result<ColumnTypeInfo> readTypeInfo(ByteReader& in) {
  ColumnTypeInfo info;
  if (!in.u8(info.typeCode)) return streamEnd(in);
  if (typeCodeName(info.typeCode) == nullptr) {
    return fail("Invalid TDS stream: Invalid type " + std::to_string(info.typeCode));
  }
  info.content = contentOfType(info.typeCode);
  if (!readDetails(in, info)) return streamEnd(in);
  if (isTimeType(info.typeCode)) {
    if (info.scale > kMaxTimeScale) {
      return fail("Invalid TDS stream: Invalid scale for TIME/DATETIME2/DATETIMEOFFSET type");
    }
    uint32_t dateBytes = info.typeCode == tc::kDateTime2N ? 3 : info.typeCode == tc::kDateTimeOffsetN ? 5 : 0;
    info.maxLength = timeBytesForScale(info.scale) + dateBytes;
  }
  return info;
}

}  // namespace sqlserver
