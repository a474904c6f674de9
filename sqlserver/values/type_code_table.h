// One row per TDS type code (MS-TDS 2.2.5.4): how a value's length is framed,
// what its bytes hold, the size of a fixed value, what TYPE_INFO carries after
// the code, and how the type travels inside a sql_variant. Reading a column's
// type and reading a variant's base type both look the code up here.
#pragma once

#include <cstdint>

#include "sqlserver/values/column_type.h"

namespace sqlserver {

// What follows the type code in TYPE_INFO.
enum class TypeDetails : uint8_t {
  None,                       // nothing: the row gives the length
  ByteMax,                    // a one-byte maximum length
  ByteMaxWindows1252,         // the same, for the old char types that carry no collation
  ByteMaxPrecisionScale,      // decimal and numeric
  Scale,                      // time, datetime2, datetimeoffset
  ShortMax,                   // a two-byte maximum; 0xFFFF announces the partial-length form
  ShortMaxCollation,          // the same, then a collation
  LongMaxTableName,           // image
  LongMaxCollationTableName,  // text, ntext
  LongMax,                    // sql_variant
  Udt,
  Xml,
};

// How a base type sits inside a sql_variant.
struct VariantBase {
  bool allowed = false;
  uint8_t propertyBytes = 0;
  uint8_t decodeAs = 0;  // the column type whose decoding reads it
  // Integer, bit and float base types read their own size and ignore any
  // bytes after it; date/time and money types need exactly their size.
  uint8_t ownSize = 0;
  uint8_t exactSize = 0;
};

struct TypeCodeInfo {
  bool known = false;
  ValueForm form = ValueForm::Fixed;
  Content content = Content::Null;
  // Bytes of a fixed-length value (and of a date); for the time types, the
  // bytes of the date part that follows the time.
  uint8_t fixedBytes = 0;
  TypeDetails details = TypeDetails::None;
  VariantBase variant;
  const char* name = nullptr;  // the MS-TDS name, for failure texts
};

// The row of any byte; codes the client does not know have known == false.
const TypeCodeInfo& typeCodeInfo(uint8_t code);

}  // namespace sqlserver
