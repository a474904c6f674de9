// The SQL Server client as the run sequence sees it: open a handle, run the
// query, close.
#pragma once

#include <memory>
#include <string_view>

#include "sqlserver/base/result.h"
#include "sqlserver/connection_settings.h"
#include "sqlserver/query_result.h"

namespace sqlserver {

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
