// Decoding of one column value from row data into a ColumnValue.
#pragma once

#include <cstddef>
#include <string_view>

#include "sqlserver/values/byte_reader.h"
#include "sqlserver/values/column_type.h"
#include "sqlserver/values/column_value.h"
#include "sqlserver/values/limits.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

// Consumes exactly the value's bytes. `out` is a reused holder: its string
// capacity survives from row to row.
Status decodeValue(const ColumnTypeInfo& type, ByteReader& in, ColumnValue& out);

// The decoder for the values of one column: decodeValue itself, or one that
// does the same for that column's framing and content with the dispatch on
// them done once, here, instead of for every value.
using ValueDecoder = Status (*)(const ColumnTypeInfo& type, ByteReader& in, ColumnValue& out);
ValueDecoder valueDecoderFor(const ColumnTypeInfo& type);

// Consumes exactly the value's bytes, like decodeValue, but keeps none of
// them: for values that are only dropped. Bytes pass chunk by chunk, so memory
// stays within the reader's buffers whatever size the value claims or has.
Status skipValue(const ColumnTypeInfo& type, ByteReader& in);

// Decodes a value whose bytes are already framed (as inside a sql_variant).
// Uses the content, scale and code page of `type`; fails for a length the
// type cannot have, with the stream failure text of that type.
Status decodeContent(const ColumnTypeInfo& type, std::string_view bytes, ColumnValue& out);

}  // namespace sqlserver
