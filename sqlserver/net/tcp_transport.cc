#include "sqlserver/net/tcp_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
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

Status TcpTransport::waitReady(const char* operation, short events) const {
  if (!deadline_) return Status::success();
  for (;;) {
    // Checked before every wait, so a peer that keeps the socket busy cannot
    // stretch the deadline either.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(std::string(operation) + " tcp " + peer_ + ": i/o timeout");
    pollfd p{fd_, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    if (ready > 0) return Status::success();
    if (ready < 0 && errno != EINTR) return socketFailure(operation, errno);
  }
}

Status TcpTransport::writeAll(std::string_view bytes) {
  if (fd_ < 0) return socketFailure("write", EBADF);
  while (!bytes.empty()) {
    if (Status ready = waitReady("write", POLLOUT); !ready) return ready;
    // MSG_NOSIGNAL: a peer that went away must give a failure text, not SIGPIPE.
    // Under a deadline a send takes only what fits, so it never blocks.
    const int flags = MSG_NOSIGNAL | (deadline_ ? MSG_DONTWAIT : 0);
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
    if (Status ready = waitReady("read", POLLIN); !ready) return ready.failure();
    const ssize_t n = ::recv(fd_, into, capacity, deadline_ ? MSG_DONTWAIT : 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return socketFailure("read", errno);
  }
}

void TcpTransport::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace sqlserver
