// Where a server can send the client: the SQL Server Browser's reply to an
// instance lookup, and an ENVCHANGE record (routing among them).
//
// Input: 1 byte choosing the part, then the reply or the record.
#include "sqlserver/net/instance_lookup.h"
#include "sqlserver/wire/connection.h"
#include "sqlserver/wire/envchange.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t part = input.byte();
  const std::string_view bytes = input.rest();
  if (part % 2 == 0) {
    const sqlserver::BrowserInstances instances = sqlserver::parseBrowserReply(bytes);
    for (const auto& [name, record] : instances) {
      FUZZ_CHECK(name == sqlserver::upperInstanceName(name));
      auto port = sqlserver::instancePort(instances, name, "db1");
      if (!port) FUZZ_CHECK(!port.error().empty());
    }
    FUZZ_CHECK(!sqlserver::instancePort(instances, "NO SUCH INSTANCE", "db1").ok());
  } else {
    sqlserver::Connection& conn = fuzz::freshConnection(nullptr);
    size_t warnings = 0;
    sqlserver::Status applied = sqlserver::applyEnvChange(bytes, conn, [&](std::string_view line) {
      FUZZ_CHECK(!line.empty());
      ++warnings;
    });
    FUZZ_CHECK(warnings <= 1);
    if (!applied) FUZZ_CHECK(!applied.error().empty());
    FUZZ_CHECK(conn.packetSize >= sqlserver::kMinPacketSize && conn.packetSize <= sqlserver::kMaxPacketSize);
  }
  return 0;
}
