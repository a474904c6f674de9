/*
 * Answers each decodeValue call with a failure, reading no bytes.
 */
#include "sqlserver/column_decode.h"

namespace sqlserver {

Status decodeValue(const ColumnTypeInfo&, ByteReader&, ColumnValue&) { return fail("not built yet"); }

}  // namespace sqlserver
