/*
 * Opens a TCP connection by trying all addresses of a host at once and keeping the first that
 * connects. Addresses come from the resolver in dialHost or from given IP texts in dialAddresses,
 * and both paths meet in dialResolved. There ParallelDial starts non-blocking connects and polls
 * them until one succeeds, all have failed or the deadline passes. The winning socket is put back
 * into blocking mode, tuned and handed to a TcpTransport; the losers are closed.
 */
#include "sqlserver/dial.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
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

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  std::string text;  // "a.b.c.d:port" or "[v6]:port"
};

// The port is a parameter because the address passed in may not carry one: resolver results and
// parsed literals have it unset.
std::string addressText(const sockaddr* sa, uint16_t port) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, ip, sizeof ip);
    return "[" + std::string(ip) + "]:" + std::to_string(port);
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(port);
}

Address makeAddress(const sockaddr* sa, socklen_t length, uint16_t port) {
  Address a;
  // The address is copied into storage large enough for either family, so it stays valid after
  // freeaddrinfo.
  std::memcpy(&a.storage, sa, length);
  a.length = length;
  const uint16_t netPort = htons(port);
  if (sa->sa_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = netPort;
  else reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = netPort;
  a.text = addressText(sa, port);
  return a;
}

// An IP literal is used as it stands when the resolver cannot help.
bool literalAddress(const std::string& host, uint16_t port, Address& out) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    out = makeAddress(reinterpret_cast<sockaddr*>(&v4), sizeof v4, port);
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    out = makeAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v6, port);
    return true;
  }
  return false;
}

Result<std::vector<Address>> resolve(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list the same address once per type, and each would
  // be dialled.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  std::vector<Address> addresses;
  if (rc == 0) {
    for (addrinfo* ai = found; ai; ai = ai->ai_next)
      if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6)
        addresses.push_back(makeAddress(ai->ai_addr, ai->ai_addrlen, port));
    freeaddrinfo(found);
  }
  if (!addresses.empty()) return addresses;
  Address literal;
  if (literalAddress(host, port, literal)) return std::vector<Address>{literal};
  // A lookup that succeeded but gave no IPv4 or IPv6 address counts as an unknown host too.
  if (rc == 0 || rc == EAI_NONAME || rc == EAI_NODATA) return fail("lookup " + host + ": no such host");
  std::string reason = rc == EAI_SYSTEM ? socketErrorText(errno) : gai_strerror(rc);
  // The reason follows a colon in the message, so its capital is lowered: "Temporary failure"
  // becomes "temporary failure".
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return fail("lookup " + host + ": " + reason);
}

void tuneSocket(int fd) {
  const int on = 1;
  const int period = kKeepAliveSeconds;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // The first probe goes out after 30 idle seconds and later ones follow 30 seconds apart.
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
  // Requests are written whole; waiting to coalesce them only adds latency.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

struct Attempt {
  int fd = -1;
  const Address* address = nullptr;
};

// Races connects to several addresses. Attempts point into the caller's address list, which must
// outlive this object. pending_ owns the sockets still connecting and the destructor closes them;
// the winner is not in pending_, so whoever calls run() must close it.
class ParallelDial {
 public:
  ParallelDial(const std::vector<Address>& addresses, Deadline deadline) : deadline_(deadline) {
    for (const Address& a : addresses) start(a);
  }
  ~ParallelDial() {
    for (Attempt& a : pending_) ::close(a.fd);
  }

  // The connected socket, or -1 with lastError() telling why.
  int run() {
    if (winner_ >= 0) return winner_;
    while (!pending_.empty()) {
      // Rounded up so that a remainder such as 0.4 ms waits 1 ms instead of counting as expired.
      // The time left is recomputed on each pass, so failed attempts and interrupted polls don't
      // extend the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return timeOut();
      std::vector<pollfd> polls;
      for (const Attempt& a : pending_) polls.push_back(pollfd{a.fd, POLLOUT, 0});
      const int ready = ::poll(polls.data(), polls.size(), static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
      // An interrupted poll falls through to the next pass.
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
    // A non-blocking connect may finish at once. The first such socket wins, and further ones are
    // closed because only one can be returned.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
      if (winner_ < 0) winner_ = fd;
      else ::close(fd);
      return;
    }
    if (errno == EINPROGRESS) {
      pending_.push_back(Attempt{fd, &address});
      return;
    }
    // The error is recorded before close, which may overwrite errno.
    failed(address, "connect", errno);
    ::close(fd);
  }

  // Checks finished attempts; true once one has connected.
  bool settle(const std::vector<pollfd>& polls) {
    std::vector<Attempt> still;
    for (size_t i = 0; i < polls.size(); ++i) {
      // polls was built from pending_ in the same order and nothing has changed since, so index i
      // means the same attempt in both.
      Attempt& a = pending_[i];
      // poll reports errors and hang-ups unasked, so zero means the attempt is still under way.
      if (polls[i].revents == 0) { still.push_back(a); continue; }
      int error = 0;
      socklen_t len = sizeof error;
      // Writable means only that the connect has ended; SO_ERROR tells whether it succeeded.
      if (getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
      // The winner skips the close below. A second socket that connected in the same round has
      // error 0 as well, but falls through and is closed.
      if (error == 0 && winner_ < 0) { winner_ = a.fd; continue; }
      if (error != 0) failed(*a.address, "connect", error);
      ::close(a.fd);
    }
    // Finished sockets must leave the list, or they would be polled and closed again.
    pending_ = std::move(still);
    return winner_ >= 0;
  }

  void failed(const Address& address, const char* operation, int error) {
    // Each failure replaces the previous text, so the last one recorded is what the caller
    // reports.
    lastError_ = "dial tcp " + address.text + ": " + operation + ": " + socketErrorText(error);
  }

  int timeOut() {
    for (Attempt& a : pending_) {
      lastError_ = "dial tcp " + a.address->text + ": i/o timeout";
      ::close(a.fd);
    }
    // Emptied so that the destructor does not close the same descriptors twice.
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

}  // namespace

namespace {

Result<std::unique_ptr<TcpTransport>> dialResolved(const std::string& host, uint16_t port,
                                                   const std::vector<Address>& addresses, Deadline deadline) {
  ParallelDial dial(addresses, deadline);
  const int fd = dial.run();
  if (fd < 0)
    return fail("Unable to open tcp connection with host '" + host + ":" + std::to_string(port) + "': " +
                dial.lastError());
  const int flags = fcntl(fd, F_GETFL);
  // Non-blocking mode served only the race; the transport gets a blocking socket.
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  tuneSocket(fd);
  sockaddr_storage remote{};
  socklen_t len = sizeof remote;
  // The host name stands in when the peer's address cannot be read.
  std::string peer = host + ":" + std::to_string(port);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) == 0)
    peer = addressText(reinterpret_cast<sockaddr*>(&remote), port);
  return std::make_unique<TcpTransport>(fd, peer);
}

}  // namespace

Result<std::unique_ptr<TcpTransport>> dialHost(const std::string& host, uint16_t port, Deadline deadline) {
  auto addresses = resolve(host, port);
  if (!addresses) return addresses.failure();
  return dialResolved(host, port, *addresses, deadline);
}

Result<std::unique_ptr<TcpTransport>> dialAddresses(const std::string& host, uint16_t port,
                                                    const std::vector<std::string>& ips, Deadline deadline) {
  std::vector<Address> addresses;
  for (const std::string& ip : ips) {
    Address a;
    // One text that is not an IP address fails the whole call before a socket is opened. Names are
    // not looked up here; host serves only the messages and the fallback peer text.
    if (!literalAddress(ip, port, a)) return fail("not an IP address: " + ip);
    addresses.push_back(a);
  }
  return dialResolved(host, port, addresses, deadline);
}

}  // namespace sqlserver
