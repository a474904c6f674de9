// Shared by the fuzz targets: fuzzer bytes as a server's stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "sqlserver/net/transport.h"
#include "sqlserver/wire/connection.h"
#include "sqlserver/wire/packet.h"
#include "tests/support/fake_transport.h"
#include "tests/support/tds_packets.h"

namespace fuzz {

// Aborts with a message: libFuzzer reports it as a crash with the input.
[[noreturn]] inline void failCheck(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::fuzz::failCheck(#condition))

// Marks the targets' own checking code: its branches say nothing about the
// code under test, and tracing them per byte of a long text costs more than
// the code under test itself.
#define FUZZ_CHECKER __attribute__((no_sanitize("coverage")))

// Takes bytes off the front of the input.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  std::string_view take(size_t n) {
    n = std::min(n, rest_.size());
    std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

using sqlserver::testing::FakeTransport;

// What a transport keeps of the client's writes at most: enough for the
// checks on what the client sent, and a bound on a run's memory.
inline constexpr size_t kKeptWritten = 1 << 16;

// The server's side of the connection: `stream` in reads of at most `maxRead`
// bytes, with `script` ruling each read in turn (see FakeTransport::script),
// then the end of the stream. A deadline needs no clock here: the stream
// never waits.
inline std::unique_ptr<FakeTransport> serverSide(std::string stream, size_t maxRead = SIZE_MAX,
                                                 std::string_view script = {}) {
  auto server = std::make_unique<FakeTransport>(std::move(stream));
  server->maxRead = maxRead;
  server->script = script;
  server->keepWritten = kKeptWritten;
  return server;
}

// A connection as it stands before login, reusing `conn`'s packet buffers:
// allocating them afresh for every input would cost more than the input.
inline sqlserver::Connection& freshConnection(std::unique_ptr<sqlserver::Transport> transport) {
  static sqlserver::Connection& conn = *new sqlserver::Connection();  // lives as long as the process
  conn.transport = std::move(transport);
  conn.packetSize = sqlserver::kDefaultPacketSize;
  conn.incoming.start = conn.incoming.end = 0;
  conn.incoming.inMessage = false;
  conn.database.clear();
  conn.mirroringPartner.clear();
  conn.transactionDescriptor = {};
  conn.routing = {};
  conn.loginAck = {};
  conn.columns.clear();
  return conn;
}

// True when text is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing beyond U+10FFFF).
FUZZ_CHECKER inline bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    size_t length;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { length = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { length = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { length = 4; cp = c & 0x07; }
    else return false;
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace fuzz
