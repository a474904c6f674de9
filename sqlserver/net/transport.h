// A byte stream to the server: TCP, or TLS layered over TCP.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sqlserver/base/result.h"

namespace sqlserver {

using Deadline = std::chrono::steady_clock::time_point;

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
  // Bounds every later read and write by `deadline` (std::nullopt lifts the
  // bound): one that would pass it fails with an "i/o timeout" text. Streams
  // without a clock of their own ignore it.
  virtual void setDeadline(std::optional<Deadline> deadline) { (void)deadline; }
};

}  // namespace sqlserver
