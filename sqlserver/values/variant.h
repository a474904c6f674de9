// sql_variant values: a base type, its properties and the value, in one frame.
#pragma once

#include "sqlserver/values/byte_reader.h"
#include "sqlserver/values/column_type.h"
#include "sqlserver/values/column_value.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

// Reads one variant value (4-byte total length first) and decodes it as its base type.
Status decodeVariant(const ColumnTypeInfo& column, ByteReader& in, ColumnValue& out);

}  // namespace sqlserver
