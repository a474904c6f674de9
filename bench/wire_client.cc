// The wire limit: logs in like tdsjson, sends one batch, then reads the reply
// packets and throws their bytes away without decoding a token. Timing it next
// to tdsjson on the same query shows what decoding and rendering cost.
//
//   wire_client HOST PORT USER PASSWORD QUERY
//
// Prints the number of reply bytes on stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sqlserver/session/connect.h"
#include "sqlserver/wire/packet.h"
#include "sqlserver/session/sql_batch.h"

namespace {

using sqlserver::Connection;

// Reads packets until the one marked end-of-message has arrived whole.
bool drainReply(Connection& conn, uint64_t& total) {
  uint8_t* buffer = conn.incoming.bytes.get();
  size_t have = 0;         // bytes in buffer, starting at a packet boundary
  for (;;) {
    auto got = conn.transport->readSome(buffer + have, sqlserver::kMaxPacketSize - have);
    if (!got || *got == 0) {
      std::fprintf(stderr, "read failed: %s\n", got ? "EOF" : got.error().c_str());
      return false;
    }
    have += *got;
    total += *got;
    size_t at = 0;
    while (have - at >= sqlserver::kPacketHeaderSize) {
      const size_t length = size_t{buffer[at + 2]} << 8 | buffer[at + 3];
      if (length < sqlserver::kPacketHeaderSize) return false;
      if (have - at < length) break;
      if (buffer[at + 1] & sqlserver::kStatusEndOfMessage) return true;
      at += length;
    }
    std::memmove(buffer, buffer + at, have - at);
    have -= at;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD QUERY\n", argv[0]);
    return 2;
  }
  sqlserver::ConnectionSettings settings{
      {"server", argv[1]}, {"port", argv[2]}, {"user id", argv[3]}, {"password", argv[4]}};
  auto conn = sqlserver::connectToServer(settings);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().c_str());
    return 2;
  }
  std::string scratch;
  if (auto sent = sqlserver::sendSqlBatch(**conn, argv[5], scratch); !sent) {
    std::fprintf(stderr, "%s\n", sent.error().c_str());
    return 2;
  }
  uint64_t total = 0;
  if (!drainReply(**conn, total)) return 2;
  std::fprintf(stderr, "%llu reply bytes\n", static_cast<unsigned long long>(total));
  sqlserver::closeConnection(**conn);
  return 0;
}
