// A byte stream to the server: TCP, or a layer over another stream (TLS, or
// the framing its handshake travels in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "sqlserver/base/result.h"

namespace sqlserver {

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
};

}  // namespace sqlserver
