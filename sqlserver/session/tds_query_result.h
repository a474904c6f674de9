// The first result set of one SQLBatch response, read row by row.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqlserver/query_result.h"
#include "sqlserver/wire/connection.h"
#include "sqlserver/wire/response_reader.h"

namespace sqlserver {

// How long closing a result waits for the server to acknowledge its
// ATTENTION. The acknowledgement comes at once from a healthy server; one
// that never sends it must not hold a finished run, or a stopped one, for
// longer than this: the connection is dropped instead.
inline constexpr std::chrono::seconds kAttentionAckWait{2};

// Reads the response on the caller's thread, one item per step, so it never
// reads ahead of the rows asked for.
class TdsQueryResult : public QueryResult {
 public:
  // `slot` owns the connection; the result borrows it and drops its
  // transport when the stream turns out broken, so no later query runs on it.
  TdsQueryResult(std::unique_ptr<Connection>& slot, WarningSink warn = writeWarningToStderr);
  ~TdsQueryResult() override;

  // Reads up to the first result set's column list (or the end of the
  // response). A failure here fails the query; the rest of the response is
  // cancelled first.
  Status readToFirstResultSet();

  Result<std::vector<std::string>> columnNames() override;
  bool nextRow() override;
  Status rowValues(std::span<ColumnValue> holders) override;
  std::vector<ColumnTypeInfo> columnTypes() override { return types_; }
  void readRowsWith(RowBytesReader* rows) override { reader_.readRowsWith(rows); }
  void closeResult() override;
  std::optional<std::string> rowsError() const override { return finalError_; }

 private:
  // Closes the result; a broken stream also gives up the connection. A
  // cancelled response is drained for kAttentionAckWait at most.
  void finish(bool broken);
  void discardConnection();

  std::unique_ptr<Connection>& slot_;
  ResponseReader reader_;
  ResponseItem item_;
  std::vector<std::string> names_;
  std::vector<ColumnTypeInfo> types_;
  std::vector<ColumnValue>* row_ = nullptr;  // the reader's values of the current row
  bool atNextResultSet_ = false;
  bool closed_ = false;
  std::optional<std::string> finalError_;
};

}  // namespace sqlserver
