#include "sqlserver/net/tcp_transport.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace sqlserver {

std::string socketErrorText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

TcpTransport::TcpTransport(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}

TcpTransport::~TcpTransport() { close(); }

Failure TcpTransport::socketFailure(const char* operation, int error) const {
  return fail(std::string(operation) + " tcp " + peer_ + ": " + socketErrorText(error));
}

Status TcpTransport::writeAll(std::string_view bytes) {
  if (fd_ < 0) return socketFailure("write", EBADF);
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away must give a failure text, not SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return socketFailure("write", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::success();
}

Result<size_t> TcpTransport::readSome(uint8_t* into, size_t capacity) {
  if (fd_ < 0) return socketFailure("read", EBADF);
  for (;;) {
    const ssize_t n = ::recv(fd_, into, capacity, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return socketFailure("read", errno);
  }
}

void TcpTransport::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace sqlserver
