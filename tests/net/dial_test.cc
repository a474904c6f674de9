/*
 * Exercises dialing, and the transport a dial yields, against loopback sockets, so that refusals,
 * timeouts and resets come from the kernel. Listener opens a server on a port the kernel picks,
 * and the tests dial it under an absolute deadline made by in(). A successful dial hands back a
 * transport, which the last test drives from both ends; a failed one carries a message to compare.
 */
#include "sqlserver/net/dial.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace sqlserver {
namespace {

using namespace std::chrono_literals;

// A loopback listener on an ephemeral port; `backlog` 0 with the queue filled
// makes further connects hang, as a black-holed address would.
struct Listener {
  explicit Listener(int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    // The bind asked for port 0, so the number the kernel picked can be read only after it.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd;
  uint16_t port;
};

Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// A port that was just free: bound, then released.
uint16_t closedPort() {
  // The return value is copied before the destructor closes the socket, so this listener is gone
  // once the caller has the port.
  Listener l;
  return l.port;
}

TEST(Dial, FirstAddressToConnectWins) {
  Listener server;
  // ::1 refuses (nothing listens there on this port); 127.0.0.1 accepts.
  auto t = dialAddresses("db1", server.port, {"::1", "127.0.0.1"}, in(5s));
  ASSERT_TRUE(t.ok()) << t.error();
  int on = 0, idle = 0, interval = 0;
  socklen_t len = sizeof on;
  getsockopt((*t)->fd(), SOL_SOCKET, SO_KEEPALIVE, &on, &len);
  getsockopt((*t)->fd(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
  getsockopt((*t)->fd(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 30);
  EXPECT_EQ(interval, 30);
}

TEST(Dial, AllRefusedNamesTheLastFailure) {
  const uint16_t port = closedPort();
  const std::string p = std::to_string(port);
  auto t = dialAddresses("db1", port, {"127.0.0.1"}, in(5s));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(),
            "Unable to open tcp connection with host 'db1:" + p + "': dial tcp 127.0.0.1:" + p +
                ": connect: connection refused");
}

TEST(Dial, ConnectsThatOutlastTheTimeLimitFail) {
  Listener full(0);
  // Fill the accept queue so that the next handshake is never answered.
  std::vector<std::unique_ptr<TcpTransport>> fillers;
  // Even with backlog 0 the kernel admits a connection or so; the first dial to run out of its 200
  // ms shows that the queue is full.
  for (int i = 0; i < 4; ++i) {
    auto t = dialAddresses("x", full.port, {"127.0.0.1"}, in(200ms));
    if (!t.ok()) break;
    fillers.push_back(std::move(t.value()));
  }
  const auto start = std::chrono::steady_clock::now();
  auto t = dialAddresses("db1", full.port, {"127.0.0.1"}, in(300ms));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "Unable to open tcp connection with host 'db1:" + std::to_string(full.port) +
                           "': dial tcp 127.0.0.1:" + std::to_string(full.port) + ": i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Dial, UnresolvableHostGivesTheResolverTextAlone) {
  auto t = dialHost("nosuch.invalid", 1433, in(5s));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "lookup nosuch.invalid: no such host");
}

TEST(TcpTransport, WritesAndReadsAndReportsAClosedPeer) {
  Listener server;
  auto t = dialAddresses("db1", server.port, {"127.0.0.1"}, in(5s));
  ASSERT_TRUE(t.ok()) << t.error();
  const int peer = ::accept(server.fd, nullptr, nullptr);
  ASSERT_TRUE((*t)->writeAll("ping").ok());
  char got[4];
  ASSERT_EQ(::recv(peer, got, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(got, 4), "ping");
  ::send(peer, "pong", 4, 0);
  ::close(peer);
  uint8_t buffer[16];
  auto n = (*t)->readSome(buffer, sizeof buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), *n), "pong");
  // Zero bytes without an error is how the peer's orderly close arrives.
  auto end = (*t)->readSome(buffer, sizeof buffer);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, 0u);
  // Writing to a peer that is gone fails with a text instead of SIGPIPE.
  Status s;
  // The first writes can succeed, as the kernel takes bytes before it learns that the peer has
  // closed; up to 100 blocks of 64 KiB give the reset time to arrive.
  for (int i = 0; i < 100 && s.ok(); ++i) s = (*t)->writeAll(std::string(65536, 'x'));
  ASSERT_FALSE(s.ok());
  // Only the prefix is fixed: timing decides whether the reason is a reset or a broken pipe.
  EXPECT_EQ(s.error().rfind("write tcp 127.0.0.1:" + std::to_string(server.port) + ": ", 0), 0u) << s.error();
}

}  // namespace
}  // namespace sqlserver
