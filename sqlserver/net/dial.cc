/*
 * Starts a non-blocking connect to each address, polls them all against one deadline and keeps the
 * first socket that connects. dialHost takes its addresses from the resolver and dialAddresses
 * from IP literals; both continue in dialResolved, which runs a ParallelDial and wraps the winning
 * socket in a TcpTransport. Pending sockets belong to the ParallelDial, while the winner passes to
 * the caller.
 */
#include "sqlserver/net/dial.h"

#include "sqlserver/net/resolve.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace sqlserver {
namespace {

// Dead peers are noticed after about a minute instead of the system's hours.
constexpr int kKeepAliveSeconds = 30;

// The results are ignored on purpose of the dial: an option the system refuses does not fail a
// connection that is already established.
void tuneSocket(int fd) {
  const int on = 1;
  const int period = kKeepAliveSeconds;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
  // Requests are written whole; waiting to coalesce them only adds latency.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The address is borrowed from the vector given to ParallelDial, which must outlive it.
struct Attempt {
  int fd = -1;
  const Address* address = nullptr;
};

class ParallelDial {
 public:
  ParallelDial(const std::vector<Address>& addresses, Deadline deadline) : deadline_(deadline) {
    for (const Address& a : addresses) start(a);
  }
  // Closes the losers. The winner is no longer in pending_ by then, or never was, so it stays
  // open.
  ~ParallelDial() {
    for (Attempt& a : pending_) ::close(a.fd);
  }

  // The connected socket, or -1 with lastError() telling why.
  int run() {
    // A connect that succeeded at once in the constructor wins without polling.
    if (winner_ >= 0) return winner_;
    while (!pending_.empty()) {
      // Computed anew each round, since a failed attempt or a signal can end a wait early.
      // Rounding up turns 0.4 ms left into a 1 ms wait instead of a busy loop with 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return timeOut();
      std::vector<pollfd> polls;
      for (const Attempt& a : pending_) polls.push_back(pollfd{a.fd, POLLOUT, 0});
      const int ready = ::poll(polls.data(), polls.size(), static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
      if (ready < 0 && errno != EINTR) return giveUp(errno);
      if (ready > 0 && settle(polls)) return winner_;
    }
    return -1;
  }

  const std::string& lastError() const { return lastError_; }

 private:
  void start(const Address& address) {
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(address, "socket", errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
      if (winner_ < 0) winner_ = fd;
      else ::close(fd);
      return;
    }
    // The connect goes on in the background; poll reports the socket writable once it has
    // succeeded or failed.
    if (errno == EINPROGRESS) {
      pending_.push_back(Attempt{fd, &address});
      return;
    }
    // Recorded before the close, which may overwrite errno.
    failed(address, "connect", errno);
    ::close(fd);
  }

  // Checks finished attempts; true once one has connected.
  bool settle(const std::vector<pollfd>& polls) {
    std::vector<Attempt> still;
    for (size_t i = 0; i < polls.size(); ++i) {
      // polls[i] belongs to pending_[i]: run() builds one from the other just before, and pending_
      // is replaced only after this loop.
      Attempt& a = pending_[i];
      if (polls[i].revents == 0) { still.push_back(a); continue; }
      int error = 0;
      socklen_t len = sizeof error;
      // Readiness alone does not mean success. SO_ERROR gives 0 for an established connection,
      // otherwise the connect's error, such as ECONNREFUSED.
      if (getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
      // If two attempts connect in the same round, the earlier address wins; the other is closed
      // below without recording an error.
      if (error == 0 && winner_ < 0) { winner_ = a.fd; continue; }
      if (error != 0) failed(*a.address, "connect", error);
      ::close(a.fd);
    }
    pending_ = std::move(still);
    return winner_ >= 0;
  }

  void failed(const Address& address, const char* operation, int error) {
    lastError_ = "dial tcp " + address.text + ": " + operation + ": " + socketErrorText(error);
  }

  int timeOut() {
    for (Attempt& a : pending_) {
      lastError_ = "dial tcp " + a.address->text + ": i/o timeout";
      ::close(a.fd);
    }
    // Without this the destructor would close the same descriptors again, by which time their
    // numbers may belong to other files.
    pending_.clear();
    return -1;
  }

  int giveUp(int error) {
    lastError_ = "dial tcp: poll: " + socketErrorText(error);
    for (Attempt& a : pending_) ::close(a.fd);
    pending_.clear();
    return -1;
  }

  Deadline deadline_;
  std::vector<Attempt> pending_;
  int winner_ = -1;
  std::string lastError_;
};

Result<std::unique_ptr<TcpTransport>> dialResolved(const std::string& host, uint16_t port,
                                                   const std::vector<Address>& addresses, Deadline deadline) {
  ParallelDial dial(addresses, deadline);
  const int fd = dial.run();
  if (fd < 0)
    return fail("Unable to open tcp connection with host '" + host + ":" + std::to_string(port) + "': " +
                dial.lastError());
  const int flags = fcntl(fd, F_GETFL);
  // Non-blocking mode served only the parallel connect; the transport receives a blocking socket.
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  tuneSocket(fd);
  sockaddr_storage remote{};
  socklen_t len = sizeof remote;
  std::string peer = host + ":" + std::to_string(port);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) == 0)
    peer = addressText(reinterpret_cast<sockaddr*>(&remote), port);
  return std::make_unique<TcpTransport>(fd, peer);
}

}  // namespace

Result<std::unique_ptr<TcpTransport>> dialHost(const std::string& host, uint16_t port, Deadline deadline) {
  auto addresses = resolveHost(host, port);
  if (!addresses) return addresses.failure();
  return dialResolved(host, port, *addresses, deadline);
}

Result<std::unique_ptr<TcpTransport>> dialAddresses(const std::string& host, uint16_t port,
                                                    const std::vector<std::string>& ips, Deadline deadline) {
  std::vector<Address> addresses;
  for (const std::string& ip : ips) {
    Address a;
    // One bad literal fails the whole call before any socket is opened.
    if (!literalAddress(ip, port, a)) return fail("not an IP address: " + ip);
    addresses.push_back(a);
  }
  return dialResolved(host, port, addresses, deadline);
}

}  // namespace sqlserver
