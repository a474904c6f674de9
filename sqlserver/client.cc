#include "sqlserver/client.h"

namespace sqlserver {

// Stand-in until the TDS connection lands.
class Connection {};

DatabaseHandle::DatabaseHandle(ConnectionSettings settings) : settings_(std::move(settings)) {}
DatabaseHandle::~DatabaseHandle() = default;

Result<std::unique_ptr<DatabaseHandle>> openDatabase(ConnectionSettings settings) {
  return std::make_unique<DatabaseHandle>(std::move(settings));
}

Result<std::unique_ptr<QueryResult>> runQuery(DatabaseHandle&, std::string_view) {
  return fail("the SQL Server client is not built yet");
}

void closeDatabase(DatabaseHandle& handle) { handle.connection().reset(); }

}  // namespace sqlserver
