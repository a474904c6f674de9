/*
 * Drives runQuery through a DatabaseHandle whose connection is scripted in memory or, in the last
 * test, dialled over loopback. The Handle fixture plants a ready Connection, so a test sees what
 * the query step writes, which error text comes back and what is left of the connection. The
 * outcomes differ: a refused text keeps the connection, a failed send drops it, and a lost reply
 * keeps the Connection object but clears its transport.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sqlserver/client.h"
#include "sqlserver/wire/connection.h"
#include "tests/support/borrowed_transport.h"
#include "tests/support/tds_packets.h"

namespace sqlserver {
namespace {

using testing::FakeTransport;

// A handle that already holds a logged-in connection over a scripted stream.
struct Handle {
  explicit Handle(std::string input = {}) : stream(std::move(input)), handle({{"server", "db1"}, {"port", "1"}}) {
    handle.connection() = std::make_unique<Connection>();
    handle.connection()->transport = std::make_unique<testing::BorrowedTransport>(stream);
  }
  // Declared before handle and so destroyed after it, because the connection's BorrowedTransport
  // works on this stream.
  FakeTransport stream;
  FakeTransport* transport = &stream;
  DatabaseHandle handle;
};

TEST(RunQuery, RefusedTextsAreNeverSent) {
  struct Case {
    const char* query;
    const char* text;
  };
  // The highest number sets the count: $100 is one placeholder, yet 100 arguments are expected.
  const Case cases[] = {
      {"SELECT ?", "sql: expected 1 arguments, got 0"},
      {"SELECT $100", "sql: expected 100 arguments, got 0"},
      {"SELECT x::Parse('1')", "sql: expected 1 arguments, got 0"},
      {"INSERTBULK t", "INSERTBULK is not supported: the tool runs plain query texts only"},
      {"insertBulk t", "INSERTBULK is not supported: the tool runs plain query texts only"},
  };
  for (const Case& c : cases) {
    Handle h;
    auto r = runQuery(h.handle, c.query);
    ASSERT_FALSE(r.ok()) << c.query;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(h.transport->written(), "") << c.query;
    EXPECT_NE(h.handle.connection(), nullptr);
  }
}

TEST(RunQuery, TenBytesOfInsertbulkAloneIsAnOrdinaryText) {
  // The length 13 is explicit because the bytes hold NULs; without it the string would end after
  // the first byte.
  Handle h(testing::reply(std::string("\xFD\0\0\0\0\0\0\0\0\0\0\0\0", 13)));
  auto r = runQuery(h.handle, "INSERTBULK");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(h.transport->written(), "");
}

TEST(RunQuery, FailedSendDropsTheConnection) {
  Handle h;
  h.transport->writeError = "write tcp 127.0.0.1:1433: broken pipe";
  auto r = runQuery(h.handle, "SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "failed to send SQL Batch: write tcp 127.0.0.1:1433: broken pipe");
  EXPECT_EQ(h.handle.connection(), nullptr);
}

TEST(RunQuery, ConnectionLostAfterTheBatchIsNotRetried) {
  Handle h;  // the server closes without answering
  auto r = runQuery(h.handle, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "driver: bad connection");
  EXPECT_EQ(h.transport->writes.size(), 1u);  // the batch, once
  EXPECT_TRUE(h.transport->closed);
  EXPECT_EQ(h.handle.connection()->transport, nullptr);  // not used for another query
}

// The login is the password's last use: whether it succeeded or not, the
// handle keeps no copy for the rest of the run.
TEST(RunQuery, TheHandleHoldsNoPasswordAfterTheLogin) {
  // A loopback port that refuses: bound, never listening.
  const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Port 0 in the zeroed address let the kernel pick a free port; this reads back which one.
  socklen_t length = sizeof address;
  getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
  DatabaseHandle handle({{"server", "127.0.0.1"},
                         {"port", std::to_string(ntohs(address.sin_port))},
                         {"user id", "sa"},
                         {"password", "secret-pw"}});
  // Proves the password was there at first, so the zero count below is runQuery's doing.
  ASSERT_EQ(handle.settings().count("password"), 1u);
  EXPECT_FALSE(runQuery(handle, "SELECT 1").ok());
  EXPECT_EQ(handle.settings().count("password"), 0u);
  // Held open until now so that no other process could listen on the port during the attempt.
  close(socketFd);
}

}  // namespace
}  // namespace sqlserver
