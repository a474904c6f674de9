#include "sqlserver/client.h"

#include <openssl/crypto.h>

#include "sqlserver/base/ascii.h"
#include "sqlserver/session/connect.h"
#include "sqlserver/wire/connection.h"
#include "sqlserver/session/placeholders.h"
#include "sqlserver/session/sql_batch.h"
#include "sqlserver/session/tds_query_result.h"

namespace sqlserver {
namespace {

// Bulk loads need a column description the tool cannot send.
bool isInsertBulk(std::string_view query) {
  constexpr std::string_view kInsertBulk = "INSERTBULK";
  if (query.size() <= kInsertBulk.size()) return false;
  return equalsIgnoringAsciiCase(query.substr(0, kInsertBulk.size()), kInsertBulk);
}

bool usable(const std::unique_ptr<Connection>& conn) { return conn && conn->transport; }

WarningSink warningsOf(const DatabaseHandle& handle) {
  if (handle.warnings()) return handle.warnings();
  return writeWarningToStderr;
}

}  // namespace

DatabaseHandle::DatabaseHandle(ConnectionSettings settings) : settings_(std::move(settings)) {}
DatabaseHandle::~DatabaseHandle() { forgetPassword(); }

void DatabaseHandle::forgetPassword() {
  const auto password = settings_.find("password");
  if (password == settings_.end()) return;
  OPENSSL_cleanse(password->second.data(), password->second.size());
  settings_.erase(password);
}

Result<std::unique_ptr<DatabaseHandle>> openDatabase(ConnectionSettings settings) {
  return std::make_unique<DatabaseHandle>(std::move(settings));
}

// The batch goes out once: a connection lost after it was sent may already
// have run it, so it is never sent again on a new connection.
Result<std::unique_ptr<QueryResult>> runQuery(DatabaseHandle& handle, std::string_view query) {
  std::unique_ptr<Connection>& slot = handle.connection();
  if (!usable(slot)) {
    auto conn = connectToServer(handle.settings(), warningsOf(handle));
    // A handle serves one query (a batch is never sent again on a new
    // connection), so no later login needs the password.
    handle.forgetPassword();
    if (!conn) return conn.failure();
    slot = std::move(conn.value());
  }
  if (isInsertBulk(query)) return fail("INSERTBULK is not supported: the tool runs plain query texts only");
  if (const int64_t expected = expectedArgumentCount(query); expected != 0)
    return fail("sql: expected " + std::to_string(expected) + " arguments, got 0");

  // From here a stop request has a batch to cancel; the response's reads
  // end when one comes.
  const StopHooks& stop = handle.stopHooks();
  if (stop.beforeBatch) stop.beforeBatch();
  slot->transport->setWaitLimits({stop.wake, std::nullopt});

  std::string scratch;
  if (Status sent = sendSqlBatch(*slot, query, scratch); !sent) {
    closeConnection(*slot);
    slot.reset();
    return fail("failed to send SQL Batch: " + sent.error());
  }
  auto result = std::make_unique<TdsQueryResult>(slot, warningsOf(handle));
  if (Status s = result->readToFirstResultSet(); !s) return s.failure();
  return std::unique_ptr<QueryResult>(std::move(result));
}

void closeDatabase(DatabaseHandle& handle) {
  if (handle.connection()) closeConnection(*handle.connection());
  handle.connection().reset();
}

}  // namespace sqlserver
