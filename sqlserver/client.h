// The SQL Server client as the run sequence sees it: open a handle, run the
// query, close.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "sqlserver/base/result.h"
#include "sqlserver/connection_settings.h"
#include "sqlserver/query_result.h"

namespace sqlserver {

class Connection;

// How a request to stop from outside the run (the program's signals) reaches
// the client.
struct StopHooks {
  // Readable once a stop was requested: a wait for the server's response
  // then ends, and the batch is cancelled (ATTENTION, and a bounded wait for
  // its acknowledgement). -1: only the server ends a wait.
  int wake = -1;
  // Runs right before the batch goes out: from then on there is a batch on
  // the server to cancel.
  std::function<void()> beforeBatch;
};

// Records the settings; connections are made when a query needs one. The
// password is wiped from the settings once the login no longer needs it.
class DatabaseHandle {
 public:
  explicit DatabaseHandle(ConnectionSettings settings);
  ~DatabaseHandle();
  DatabaseHandle(const DatabaseHandle&) = delete;
  DatabaseHandle& operator=(const DatabaseHandle&) = delete;

  const ConnectionSettings& settings() const { return settings_; }
  // Wipes the password's bytes and removes it from the settings.
  void forgetPassword();
  std::unique_ptr<Connection>& connection() { return connection_; }
  void setStopHooks(StopHooks hooks) { stopHooks_ = std::move(hooks); }
  const StopHooks& stopHooks() const { return stopHooks_; }
  // Where the client's warning lines (whole, line feed included) go; by
  // default to standard error as they come.
  void setWarnings(std::function<void(std::string_view line)> warn) { warn_ = std::move(warn); }
  const std::function<void(std::string_view line)>& warnings() const { return warn_; }

 private:
  ConnectionSettings settings_;
  std::unique_ptr<Connection> connection_;
  StopHooks stopHooks_;
  std::function<void(std::string_view line)> warn_;
};

Result<std::unique_ptr<DatabaseHandle>> openDatabase(ConnectionSettings settings);
Result<std::unique_ptr<QueryResult>> runQuery(DatabaseHandle& handle, std::string_view query);
void closeDatabase(DatabaseHandle& handle);

}  // namespace sqlserver
