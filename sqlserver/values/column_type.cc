#include "sqlserver/values/column_type.h"

#include <string>

#include "sqlserver/values/type_code_table.h"

namespace sqlserver {
namespace {

Failure streamEnd(const ByteReader& in) { return in.failure(); }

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

// Reads what follows the type code. Returns false at the end of the stream.
// Time types with a bad scale are reported by the caller.
bool readDetails(ByteReader& in, const TypeCodeInfo& type, ColumnTypeInfo& info) {
  switch (type.details) {
    case TypeDetails::None:
      info.maxLength = type.fixedBytes;
      return true;
    case TypeDetails::ByteMaxWindows1252:
      // These older types carry no collation; their bytes are Windows-1252,
      // which is what the zero collation selects.
      info.codePage = codePageForCollation(info.collation);
      return readByteMax(in, info);
    case TypeDetails::ByteMax:
      return readByteMax(in, info);
    case TypeDetails::ByteMaxPrecisionScale:
      return readByteMax(in, info) && in.u8(info.precision) && in.u8(info.scale);
    case TypeDetails::Scale:
      return in.u8(info.scale);
    case TypeDetails::ShortMax:
      return readShortMax(in, info);
    case TypeDetails::ShortMaxCollation:
      return readShortMax(in, info) && readCollation(in, info);
    case TypeDetails::LongMaxTableName:
      return in.u32le(info.maxLength) && skipTableName(in);
    case TypeDetails::LongMaxCollationTableName:
      return in.u32le(info.maxLength) && readCollation(in, info) && skipTableName(in);
    case TypeDetails::LongMax:
      return in.u32le(info.maxLength);
    case TypeDetails::Udt:
      return readUdtInfo(in, info);
    case TypeDetails::Xml:
      return readXmlInfo(in, info);
  }
  return false;  // not reached
}

}  // namespace

const char* typeCodeName(uint8_t code) { return typeCodeInfo(code).name; }

Content contentOfType(uint8_t code) { return typeCodeInfo(code).content; }

Result<ColumnTypeInfo> readTypeInfo(ByteReader& in) {
  ColumnTypeInfo info;
  if (!in.u8(info.typeCode)) return streamEnd(in);
  const TypeCodeInfo& type = typeCodeInfo(info.typeCode);
  if (!type.known) {
    return invalidStream("Invalid type " + std::to_string(info.typeCode));
  }
  info.form = type.form;
  info.content = type.content;
  if (!readDetails(in, type, info)) return streamEnd(in);
  if (type.details == TypeDetails::Scale) {
    if (info.scale > kMaxTimeScale) {
      return invalidStream("Invalid scale for TIME/DATETIME2/DATETIMEOFFSET type");
    }
    info.maxLength = timeBytesForScale(info.scale) + type.fixedBytes;
  }
  return info;
}

}  // namespace sqlserver
