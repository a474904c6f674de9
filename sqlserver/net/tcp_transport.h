// A connected TCP socket as the byte stream under TDS (and under TLS).
#pragma once

#include <string>

#include "sqlserver/net/transport.h"

namespace sqlserver {

class TcpTransport : public Transport {
 public:
  // Takes ownership of a connected socket; `peer` is "host:port" for texts.
  TcpTransport(int fd, std::string peer);
  ~TcpTransport() override;
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  Status writeAll(std::string_view bytes) override;
  Result<size_t> readSome(uint8_t* into, size_t capacity) override;
  void close() override;
  void setWaitLimits(const WaitLimits& limits) override { limits_ = limits; }

  int fd() const { return fd_; }

 private:
  Failure socketFailure(const char* operation, int error) const;
  // Waits until the socket is ready for `events`, or the limits end the
  // wait; the wake descriptor only when `stoppable`.
  Status waitReady(const char* operation, short events, bool stoppable) const;

  int fd_;
  std::string peer_;
  WaitLimits limits_;
};

// The socket layer's words for an errno value, in lower case as in
// "connection refused".
std::string socketErrorText(int error);

}  // namespace sqlserver
