// The open result of one query, as row rendering and the run sequence see
// it: column names, and each row as values in holders or, for a reader that
// takes it (readRowsWith), as the bytes of its values.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sqlserver/base/result.h"
#include "sqlserver/values/column_type.h"
#include "sqlserver/values/column_value.h"
#include "sqlserver/values/row_bytes_reader.h"

namespace sqlserver {

// Row rendering reads it through the first three operations; the run
// sequence owns it and closes it.
class QueryResult {
 public:
  virtual ~QueryResult() = default;

  virtual Result<std::vector<std::string>> columnNames() = 0;
  // Moves to the next row of the first result set; false at the end of the
  // rows and also when reading failed (see rowsError).
  virtual bool nextRow() = 0;
  // Fills one holder per column, in column order, with the current row.
  virtual Status rowValues(std::span<ColumnValue> holders) = 0;
  // The columns' types, in column order; empty when the rows do not come
  // from wire bytes, and then readRowsWith does nothing.
  virtual std::vector<ColumnTypeInfo> columnTypes() { return {}; }
  // Offers each row to `rows` before its values are decoded (null: none).
  // A row it takes has no values for rowValues. It must outlive its use.
  virtual void readRowsWith(RowBytesReader* rows) { (void)rows; }
  // Ends whatever is left of the response; closing twice does nothing.
  virtual void closeResult() = 0;
  // Why the rows ended, when a failure ended them.
  virtual std::optional<std::string> rowsError() const = 0;
};

}  // namespace sqlserver
