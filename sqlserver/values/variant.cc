/*
 * Decodes a sql_variant value by building a type description from the value's own header and
 * handing the payload to the general decoder. decodeVariant reads in wire order: total length,
 * type code, property count, properties, value. The type table supplies the limits each part is
 * checked against, and applyProperties turns the properties into scale, precision or collation.
 * The column contributes only its maximum length.
 */
#include "sqlserver/values/variant.h"

#include <string>

#include "sqlserver/values/column_decode.h"
#include "sqlserver/values/type_code_table.h"

namespace sqlserver {
namespace {

Failure badLength(uint32_t total) {
  return invalidStream("Invalid sql_variant length " + std::to_string(total));
}

// Fills the base type's scale and code page from its properties.
Status applyProperties(std::string_view props, ColumnTypeInfo& info) {
  // Indexes props unchecked, so the caller must first have matched the property count against the
  // table entry for this type.
  switch (info.content) {
    case Content::Time: case Content::DateTime2: case Content::DateTimeOffset:
      info.scale = static_cast<uint8_t>(props[0]);
      if (info.scale > kMaxTimeScale) {
        return invalidStream("Invalid scale for TIME/DATETIME2/DATETIMEOFFSET type");
      }
      break;
    case Content::Decimal:
      info.precision = static_cast<uint8_t>(props[0]);
      info.scale = static_cast<uint8_t>(props[1]);
      break;
    case Content::CodePageText:
      // The variant carries its own collation, whatever the column's.
      for (int i = 0; i < 5; ++i) info.collation[i] = static_cast<uint8_t>(props[i]);
      info.codePage = codePageForCollation(info.collation);
      break;
    default:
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
  uint8_t code = 0;
  uint8_t propertyBytes = 0;
  // The total counts the type code and property count bytes, so 1 cannot be valid, and total - 2
  // below cannot wrap.
  if (total < 2) return badLength(total);
  if (!in.u8(code) || !in.u8(propertyBytes)) return fail(in.error());
  const VariantBase& base = typeCodeInfo(code).variant;
  if (!base.allowed) return invalidStream("Invalid variant typeid");
  // The second test keeps valueLength from wrapping: a total of 3 with 2 properties would give 3 -
  // 2 - 2.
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
  // An exactSize of 0 leaves only the lower bound in force.
  if (valueLength < base.ownSize || (base.exactSize != 0 && valueLength != base.exactSize)) {
    return badLength(total);
  }
  // After the variant's own checks, whose texts come first, and before its
  // bytes are taken.
  if (total > column.maxLength) {
    return invalidStream("SSVARIANTTYPE value length " + std::to_string(total) + " exceeds the column's maximum length " +
                         std::to_string(column.maxLength));
  }
  if (!in.take(valueLength, bytes)) return fail(in.error());
  // The whole value has been taken from the reader, so bytes past ownSize are dropped without
  // shifting the next read.
  if (base.ownSize != 0) bytes = bytes.substr(0, base.ownSize);
  return decodeContent(info, bytes, out);
}

}  // namespace sqlserver
