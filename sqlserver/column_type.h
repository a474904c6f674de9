// Type information of one result column, read from its COLMETADATA entry.
#pragma once

#include <cstdint>

#include "sqlserver/byte_reader.h"
#include "sqlserver/result.h"

namespace sqlserver {

// How each value of a column is framed in a row.
enum class ValueForm : uint8_t { Fixed, ByteLength, ShortLength, LongLength, PartialLength, Variant };

struct ColumnTypeInfo {
  uint8_t typeCode = 0;
  ValueForm form = ValueForm::Fixed;
  uint32_t maxLength = 0;
  uint8_t precision = 0;
  uint8_t scale = 0;
  uint8_t collation[5] = {0, 0, 0, 0, 0};
};

// Reads the TYPE_INFO that follows a column's user type and flags.
Result<ColumnTypeInfo> readTypeInfo(ByteReader& in);

}  // namespace sqlserver
