// The login as a whole, over streams the fuzzer plays: the PRELOGIN answer
// (its message type, its bound, answers in several packets), the encryption
// it asks for (the TLS handshake then runs on the fuzzer's bytes, in PRELOGIN
// messages), the login response, and routing: every routed hop dials the
// next stream, up to the hop limit.
//
// Input: 1 byte of flags (1: Windows authentication, 2: a database), then per
// hop: 1 byte n, n bytes of read script (see FakeTransport::script), 2 bytes
// of stream length (little-endian) and the stream, raw packets with headers.
#include <memory>
#include <vector>

#include "sqlserver/session/connect.h"
#include "sqlserver/session/limits.h"
#include "sqlserver/wire/packet.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::string_view kPassword = "Secret-Pass1";

// The client speaks first on every hop, with a PRELOGIN message in one packet.
class Hop : public fuzz::FakeTransport {
 public:
  Hop(std::string_view script, std::string stream) : FakeTransport(std::move(stream)) {
    this->script = script;
    keepWritten = fuzz::kKeptWritten;
  }
  sqlserver::Status writeAll(std::string_view bytes) override {
    if (writes.empty()) {
      FUZZ_CHECK(bytes.size() > sqlserver::kPacketHeaderSize);
      FUZZ_CHECK(static_cast<uint8_t>(bytes[0]) == sqlserver::kPacketPrelogin);
      FUZZ_CHECK(static_cast<uint8_t>(bytes[1]) == sqlserver::kStatusEndOfMessage);
      FUZZ_CHECK((static_cast<size_t>(static_cast<uint8_t>(bytes[2])) << 8 | static_cast<uint8_t>(bytes[3])) ==
                 bytes.size());
    }
    return FakeTransport::writeAll(bytes);
  }
};

bool echoed(std::string_view serverBytes) {
  const std::string_view wide("S\0e\0c\0r\0e\0t\0-\0P\0a\0s\0s\0001\0", 24);
  return serverBytes.find(kPassword) != std::string_view::npos || serverBytes.find(wide) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  struct Script {
    std::string_view reads;
    std::string_view stream;
  };
  std::vector<Script> hops;
  while (!input.rest().empty() && hops.size() <= sqlserver::kMaxRoutingHops + 1) {
    Script hop;
    hop.reads = input.take(input.byte());
    hop.stream = input.take(input.u16());
    hops.push_back(hop);
  }

  sqlserver::ConnectionSettings settings{{"server", "db1"}, {"port", "1433"}, {"password", std::string(kPassword)}};
  settings["user id"] = (flags & 1) ? "DOMAIN\\user" : "sa";
  if (flags & 2) settings["database"] = "master";

  size_t dials = 0;
  const sqlserver::Dialer dial = [&](const std::string& host, uint16_t, sqlserver::Deadline)
      -> sqlserver::Result<std::unique_ptr<sqlserver::Transport>> {
    FUZZ_CHECK(!host.empty());
    if (dials == hops.size()) return sqlserver::fail("Unable to open tcp connection with host: connection refused");
    const Script& hop = hops[dials++];
    return std::unique_ptr<sqlserver::Transport>(std::make_unique<Hop>(hop.reads, std::string(hop.stream)));
  };
  auto conn = sqlserver::connectToServer(settings, [](std::string_view line) { FUZZ_CHECK(!line.empty()); }, dial);
  FUZZ_CHECK(dials <= sqlserver::kMaxRoutingHops + 1);
  if (conn) {
    FUZZ_CHECK(!(*conn)->routing.present() && (*conn)->transport);
    FUZZ_CHECK((*conn)->packetSize >= sqlserver::kMinPacketSize && (*conn)->packetSize <= sqlserver::kMaxPacketSize);
    sqlserver::closeConnection(**conn);
  } else {
    FUZZ_CHECK(!conn.error().empty());
    if (!echoed(std::string_view(reinterpret_cast<const char*>(data), size)))
      FUZZ_CHECK(conn.error().find(kPassword) == std::string::npos);
  }
  return 0;
}
