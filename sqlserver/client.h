// The SQL Server client as the run sequence and row rendering see it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlserver/values/column_value.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

// Named text settings: "server", "user id", "password", "port", and
// "database" when a database name is given.
using ConnectionSettings = std::map<std::string, std::string>;

// The open result of one query. Row rendering reads it through the first three
// operations; the run sequence owns it and closes it.
class QueryResult {
 public:
  virtual ~QueryResult() = default;

  virtual Result<std::vector<std::string>> columnNames() = 0;
  // Moves to the next row of the first result set; false at the end of the
  // rows and also when reading failed (see rowsError).
  virtual bool nextRow() = 0;
  // Fills one holder per column, in column order, with the current row.
  virtual Status rowValues(std::span<ColumnValue> holders) = 0;
  // Ends whatever is left of the response; closing twice does nothing.
  virtual void closeResult() = 0;
  // Why the rows ended, when a failure ended them.
  virtual std::optional<std::string> rowsError() const = 0;
};

class Connection;

// Records the settings; connections are made when a query needs one.
class DatabaseHandle {
 public:
  explicit DatabaseHandle(ConnectionSettings settings);
  ~DatabaseHandle();
  DatabaseHandle(const DatabaseHandle&) = delete;
  DatabaseHandle& operator=(const DatabaseHandle&) = delete;

  const ConnectionSettings& settings() const { return settings_; }
  std::unique_ptr<Connection>& connection() { return connection_; }

 private:
  ConnectionSettings settings_;
  std::unique_ptr<Connection> connection_;
};

Result<std::unique_ptr<DatabaseHandle>> openDatabase(ConnectionSettings settings);
Result<std::unique_ptr<QueryResult>> runQuery(DatabaseHandle& handle, std::string_view query);
void closeDatabase(DatabaseHandle& handle);

}  // namespace sqlserver
