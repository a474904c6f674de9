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

Status TcpTransport::waitReady(const char* operation, short events, bool stoppable) const {
  const int wake = stoppable ? limits_.wake : -1;
  if (wake < 0 && !limits_.deadline) return Status::success();
  for (;;) {
    // Checked before every wait, so a peer that keeps the socket busy cannot
    // stretch the deadline.
    const int timeoutMs = limits_.deadline ? pollTimeoutMs(*limits_.deadline) : -1;
    if (timeoutMs == 0) return fail(std::string(operation) + " tcp " + peer_ + ": i/o timeout");
    pollfd watched[2] = {{fd_, events, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(watched, wake >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0) {
      // A signal handler ran; the wake descriptor tells whether it asked to stop.
      if (errno == EINTR) continue;
      return socketFailure(operation, errno);
    }
    // The stop request wins over waiting bytes: a server streaming rows
    // would otherwise never let it through.
    if (wake >= 0 && watched[1].revents != 0) return readInterrupted();
    if (ready > 0) return Status::success();
  }
}

Status TcpTransport::writeAll(std::string_view bytes) {
  if (fd_ < 0) return socketFailure("write", EBADF);
  while (!bytes.empty()) {
    if (Status ready = waitReady("write", POLLOUT, false); !ready) return ready;
    // MSG_NOSIGNAL: a peer that went away must give a failure text, not SIGPIPE.
    // Under a deadline a send takes only what fits, so it never blocks.
    const int flags = MSG_NOSIGNAL | (limits_.deadline ? MSG_DONTWAIT : 0);
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), flags);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return socketFailure("write", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::success();
}

Result<size_t> TcpTransport::readSome(uint8_t* into, size_t capacity) {
  if (fd_ < 0) return socketFailure("read", EBADF);
  for (;;) {
    if (Status ready = waitReady("read", POLLIN, true); !ready) return ready.failure();
    // After a wait, a read takes what is there and never blocks.
    const bool waited = limits_.wake >= 0 || limits_.deadline;
    const ssize_t n = ::recv(fd_, into, capacity, waited ? MSG_DONTWAIT : 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return socketFailure("read", errno);
  }
}

void TcpTransport::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace sqlserver
