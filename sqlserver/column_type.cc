/*
 * Answers each readTypeInfo call with a failure, reading no bytes.
 */
#include "sqlserver/column_type.h"

namespace sqlserver {

Result<ColumnTypeInfo> readTypeInfo(ByteReader&) { return fail("not built yet"); }

}  // namespace sqlserver
