// Shared by the fuzz targets: fuzzer bytes as a server's stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sqlserver/net/transport.h"
#include "sqlserver/wire/connection.h"
#include "sqlserver/wire/packet.h"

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

// Wraps message data in TDS packets of `perPacket` data bytes each (1..4088).
inline std::string packets(uint8_t type, std::string_view data, size_t perPacket) {
  std::string out;
  uint8_t id = 1;
  do {
    std::string_view part = data.substr(0, perPacket);
    data.remove_prefix(part.size());
    const size_t length = sqlserver::kPacketHeaderSize + part.size();
    const uint8_t status = data.empty() ? sqlserver::kStatusEndOfMessage : sqlserver::kStatusNormal;
    const char header[8] = {static_cast<char>(type), static_cast<char>(status), static_cast<char>(length >> 8),
                            static_cast<char>(length & 0xFF), 0, 0, static_cast<char>(id++), 0};
    out.append(header, 8).append(part);
  } while (!data.empty());
  return out;
}

// The server's side of the connection: the bytes given, handed out in reads
// of at most `maxRead` bytes, then the end of the stream. Writes are dropped.
// A deadline needs no clock here: the stream never waits.
class ScriptedTransport : public sqlserver::Transport {
 public:
  ScriptedTransport(std::string bytes, size_t maxRead) : bytes_(std::move(bytes)), maxRead_(std::max<size_t>(maxRead, 1)) {}
  sqlserver::Status writeAll(std::string_view) override { return sqlserver::Status::success(); }
  sqlserver::Result<size_t> readSome(uint8_t* into, size_t capacity) override {
    const size_t n = std::min({capacity, bytes_.size() - pos_, maxRead_});
    std::memcpy(into, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void close() override {}

 private:
  std::string bytes_;
  size_t pos_ = 0;
  size_t maxRead_;
};

// The server's side with the fuzzer in charge of every read: each byte of
// `script` rules one readSome() call in turn. 0xFF: a stop request ends the
// read (nothing is consumed), unless the wait limits in force have no wake
// descriptor, in which case the read goes on as if nothing had happened;
// 0xFE: the deadline has passed; 0xFD: the peer resets the connection; any
// other b: at most b + 1 bytes. Once the script
// is used up, reads take what `stream` has left, then see its end. Writes are
// kept, so a target can check what the client sent in answer.
class ScriptedReads : public sqlserver::Transport {
 public:
  ScriptedReads(std::string_view script, std::string stream) : script_(script), stream_(std::move(stream)) {}
  sqlserver::Status writeAll(std::string_view bytes) override {
    if (written_.size() < (1 << 16)) written_.append(bytes.substr(0, (1 << 16) - written_.size()));
    ++writes_;
    return sqlserver::Status::success();
  }
  sqlserver::Result<size_t> readSome(uint8_t* into, size_t capacity) override {
    size_t limit = SIZE_MAX;
    if (step_ < script_.size()) {
      const auto b = static_cast<uint8_t>(script_[step_++]);
      if (b == 0xFF && wakeable_) return sqlserver::readInterrupted();
      if (b == 0xFE) return sqlserver::fail("read tcp 127.0.0.1:1433: i/o timeout");
      if (b == 0xFD) return sqlserver::fail("read tcp 127.0.0.1:1433: connection reset by peer");
      limit = size_t{b} + 1;
    }
    const size_t n = std::min({capacity, stream_.size() - pos_, limit});
    std::memcpy(into, stream_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void close() override { closed_ = true; }
  void setWaitLimits(const sqlserver::WaitLimits& limits) override {
    limited_ = limits.deadline.has_value();
    wakeable_ = limits.wake >= 0;
  }

  const std::string& written() const { return written_; }
  size_t writes() const { return writes_; }
  bool closed() const { return closed_; }
  // Whether a deadline was in force when the last limits were set.
  bool limited() const { return limited_; }

 private:
  std::string_view script_;
  size_t step_ = 0;
  std::string stream_;
  size_t pos_ = 0;
  std::string written_;
  size_t writes_ = 0;
  bool closed_ = false;
  bool limited_ = false;
  bool wakeable_ = true;  // as a run sets its limits before the query
};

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
