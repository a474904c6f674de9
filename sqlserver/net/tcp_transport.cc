#include "sqlserver/net/tcp_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sqlserver/base/ascii.h"
#include "sqlserver/net/deadline.h"

namespace sqlserver {

std::string socketErrorText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = asciiLower(text[0]);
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

Status TcpTransport::waitReadable() const {
  if (limits_.wake < 0 && !limits_.deadline) return Status::success();
  for (;;) {
    pollfd watched[2] = {{fd_, POLLIN, 0}, {limits_.wake, POLLIN, 0}};
    const int timeoutMs = limits_.deadline ? pollTimeoutMs(*limits_.deadline) : -1;
    const int ready = ::poll(watched, limits_.wake >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0) {
      // A signal handler ran; the wake descriptor tells whether it asked to stop.
      if (errno == EINTR) continue;
      return socketFailure("read", errno);
    }
    // The stop request wins over waiting bytes: a server streaming rows
    // would otherwise never let it through.
    if (limits_.wake >= 0 && watched[1].revents != 0) return fail(kReadInterrupted);
    if (ready == 0) return fail("read tcp " + peer_ + ": i/o timeout");
    return Status::success();
  }
}

Result<size_t> TcpTransport::readSome(uint8_t* into, size_t capacity) {
  if (fd_ < 0) return socketFailure("read", EBADF);
  for (;;) {
    if (Status ready = waitReadable(); !ready) return ready.failure();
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
