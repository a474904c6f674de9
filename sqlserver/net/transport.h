// A byte stream to the server: TCP, or a layer over another stream (TLS, or
// the framing its handshake travels in).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "sqlserver/base/result.h"

namespace sqlserver {

// The failure of a read that a stop request ended. Nothing was consumed, so
// the stream itself is intact and a cancel can still go out on it.
inline constexpr const char* kReadInterrupted = "read interrupted: the run was asked to stop";
inline Failure readInterrupted() { return fail(kReadInterrupted, FailureKind::StopRequested); }

// What ends a wait on the server besides the server itself.
struct WaitLimits {
  // Once this descriptor is readable, reads fail with readInterrupted(), even
  // while the server is sending. Writes ignore it: a stop request is carried
  // out by writing ATTENTION. -1: none.
  int wake = -1;
  // A read or write still waiting at this moment fails with an "i/o timeout"
  // text, also when the server keeps the socket busy.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Writes every byte, retrying short writes; fails with the socket layer's text.
  virtual Status writeAll(std::string_view bytes) = 0;
  // Reads at least one and at most `capacity` bytes; 0 means the peer closed
  // the stream in order. Fails with the socket layer's text.
  virtual Result<size_t> readSome(uint8_t* into, size_t capacity) = 0;
  // Ends the stream (a TLS layer sends its closing alert first).
  virtual void close() = 0;
  // A layer hands back the stream beneath it, to go on without the layer; it
  // says nothing to the peer on the way out. A stream with nothing beneath
  // it returns null and stays as it is.
  virtual std::unique_ptr<Transport> releaseStream() { return nullptr; }
  // Applies to the reads and writes from now on. Without a call, or for a
  // stream that cannot wait on anything else (test buffers), they have no limit.
  virtual void setWaitLimits(const WaitLimits&) {}
};

}  // namespace sqlserver
