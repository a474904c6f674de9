/*
 * Checks that a transport's deadline holds against a peer that is silent, one that keeps sending
 * and one that reads nothing, and that it can be lifted. Pair joins the client transport to a raw
 * descriptor on which the test acts as server, without any network.
 */
#include "sqlserver/net/tcp_transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace sqlserver {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A transport over one end of a socket pair; the test plays the server.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client = std::make_unique<TcpTransport>(fds[0], "db:1433");
    server = fds[1];
  }
  ~Pair() { ::close(server); }
  std::unique_ptr<TcpTransport> client;
  int server;
};

TEST(TcpTransport, ReadsStopAtTheDeadlineOfASilentPeer) {
  Pair p;
  p.client->setWaitLimits({-1, steady_clock::now() + milliseconds(50)});
  uint8_t buffer[16];
  Result<size_t> got = p.client->readSome(buffer, sizeof buffer);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "read tcp db:1433: i/o timeout");
}

TEST(TcpTransport, APeerThatKeepsSendingCannotStretchTheDeadline) {
  Pair p;
  const std::string chunk(1024, 'x');
  p.client->setWaitLimits({-1, steady_clock::now() + milliseconds(50)});
  uint8_t buffer[64];
  const auto start = steady_clock::now();
  for (;;) {
    // Each round offers 1024 bytes and reads at most 64, so data is always waiting and the timeout
    // has to come from the clock. MSG_DONTWAIT keeps a full socket buffer from blocking the test,
    // hence EAGAIN is accepted.
    ASSERT_EQ(::send(p.server, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0 || errno == EAGAIN,
              true);
    Result<size_t> got = p.client->readSome(buffer, sizeof buffer);
    if (!got.ok()) {
      EXPECT_EQ(got.error(), "read tcp db:1433: i/o timeout");
      break;
    }
    ASSERT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(TcpTransport, WritesStopAtTheDeadlineOfAPeerThatReadsNothing) {
  Pair p;
  p.client->setWaitLimits({-1, steady_clock::now() + milliseconds(50)});
  // Up to 64 MiB in all, far more than default socket buffers hold, so some write must block.
  const std::string block(1 << 20, 'x');
  Status sent = Status::success();
  for (int i = 0; i < 64 && sent.ok(); ++i) sent = p.client->writeAll(block);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "write tcp db:1433: i/o timeout");
}

TEST(TcpTransport, LiftingTheDeadlineReadsAsBefore) {
  Pair p;
  // Already expired, so the read below can succeed only if the second call replaces this deadline.
  p.client->setWaitLimits({-1, steady_clock::now() - milliseconds(1)});
  p.client->setWaitLimits({});
  ASSERT_EQ(::send(p.server, "ab", 2, 0), 2);
  uint8_t buffer[16];
  Result<size_t> got = p.client->readSome(buffer, sizeof buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 2u);
}

}  // namespace
}  // namespace sqlserver
