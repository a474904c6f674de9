// Decoding of one column value from row data into a ColumnValue.
#pragma once

#include "sqlserver/byte_reader.h"
#include "sqlserver/column_type.h"
#include "sqlserver/column_value.h"
#include "sqlserver/result.h"

namespace sqlserver {

// Consumes exactly the value's bytes. `out` is a reused holder: its string
// capacity survives from row to row.
Status decodeValue(const ColumnTypeInfo& type, ByteReader& in, ColumnValue& out);

}  // namespace sqlserver
