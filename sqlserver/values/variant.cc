#include "sqlserver/values/variant.h"

#include <string>

#include "sqlserver/values/column_decode.h"

namespace sqlserver {
namespace {

namespace tc = typecode;

// How a base type is framed inside a variant and which column type decodes it.
struct BaseType {
  uint8_t propertyBytes = 0;
  uint8_t decodeAs = 0;
  // Integer, bit and float base types read their own size and ignore any
  // bytes after it; date/time and money types need exactly their size.
  uint8_t ownSize = 0;
  uint8_t exactSize = 0;
};

bool lookupBaseType(uint8_t code, BaseType& base) {
  switch (code) {
    case tc::kGuid: case tc::kDateN: base = {0, code, 0, 0}; return true;
    case tc::kTimeN: case tc::kDateTime2N: case tc::kDateTimeOffsetN: base = {1, code, 0, 0}; return true;
    case tc::kInt1: base = {0, tc::kIntN, 1, 0}; return true;
    case tc::kInt2: base = {0, tc::kIntN, 2, 0}; return true;
    case tc::kInt4: base = {0, tc::kIntN, 4, 0}; return true;
    case tc::kInt8: base = {0, tc::kIntN, 8, 0}; return true;
    case tc::kBit: base = {0, tc::kBitN, 1, 0}; return true;
    // Unlike a fixed-length real column, a real inside a variant is widened.
    case tc::kFlt4: base = {0, tc::kFltN, 4, 0}; return true;
    case tc::kFlt8: base = {0, tc::kFltN, 8, 0}; return true;
    case tc::kDateTim4: case tc::kMoney4: base = {0, code, 0, 4}; return true;
    case tc::kDateTime: case tc::kMoney: base = {0, code, 0, 8}; return true;
    case tc::kDecimalN: case tc::kNumericN: base = {2, code, 0, 0}; return true;
    case tc::kBigVarBinary: case tc::kBigBinary: base = {2, code, 0, 0}; return true;
    case tc::kBigVarChar: case tc::kBigChar: case tc::kNVarChar: case tc::kNChar:
      base = {7, code, 0, 0};
      return true;
  }
  return false;
}

Failure badLength(uint32_t total) {
  return invalidStream("Invalid sql_variant length " + std::to_string(total));
}

// Fills the base type's scale and code page from its properties.
Status applyProperties(std::string_view props, ColumnTypeInfo& info) {
  switch (info.typeCode) {
    case tc::kTimeN: case tc::kDateTime2N: case tc::kDateTimeOffsetN:
      info.scale = static_cast<uint8_t>(props[0]);
      if (info.scale > kMaxTimeScale) {
        return fail("Invalid TDS stream: Invalid scale for TIME/DATETIME2/DATETIMEOFFSET type");
      }
      break;
    case tc::kDecimalN: case tc::kNumericN:
      info.precision = static_cast<uint8_t>(props[0]);
      info.scale = static_cast<uint8_t>(props[1]);
      break;
    case tc::kBigVarChar: case tc::kBigChar:
      // The variant carries its own collation, whatever the column's.
      for (int i = 0; i < 5; ++i) info.collation[i] = static_cast<uint8_t>(props[i]);
      info.codePage = codePageForCollation(info.collation);
      break;
  }
  return {};
}

}  // namespace

Status decodeVariant(const ColumnTypeInfo& column, ByteReader& in, ColumnValue& out) {
  uint32_t total = 0;
  if (!in.u32le(total)) return fail(in.error());
  if (total == 0) {
    out.setNull();
    return {};
  }
  if (total > column.maxLength) {
    return invalidStream("SSVARIANTTYPE value length " + std::to_string(total) + " exceeds the column's maximum length " +
                         std::to_string(column.maxLength));
  }
  uint8_t code = 0;
  uint8_t propertyBytes = 0;
  if (total < 2) return badLength(total);
  if (!in.u8(code) || !in.u8(propertyBytes)) return fail(in.error());
  BaseType base;
  if (!lookupBaseType(code, base)) return invalidStream("Invalid variant typeid");
  if (propertyBytes != base.propertyBytes || propertyBytes > total - 2) {
    return invalidStream("Invalid sql_variant property count " + std::to_string(propertyBytes) +
                         " for base type " + std::to_string(code));
  }
  ColumnTypeInfo info;
  info.typeCode = base.decodeAs;
  info.content = contentOfType(base.decodeAs);
  std::string_view bytes;
  if (!in.take(propertyBytes, bytes)) return fail(in.error());
  if (Status s = applyProperties(bytes, info); !s) return s;

  uint32_t valueLength = total - 2 - propertyBytes;
  if (valueLength < base.ownSize || (base.exactSize != 0 && valueLength != base.exactSize)) {
    return badLength(total);
  }
  if (!in.take(valueLength, bytes)) return fail(in.error());
  if (base.ownSize != 0) bytes = bytes.substr(0, base.ownSize);
  return decodeContent(info, bytes, out);
}

}  // namespace sqlserver
