/*
 * Tests finding a named instance's TCP port through the Browser service, first as plain parsing
 * and then over UDP. svrResp puts the reply header before a text, parseBrowserReply turns that
 * into a map of records, and instancePort picks the port from the map. The later tests call
 * lookupInstancePort against FakeBrowser, which answers from a second thread because the lookup
 * blocks until a reply or its deadline.
 */
#include "sqlserver/net/instance_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace sqlserver {
namespace {

// An SVR_RESP datagram around the given RESP_DATA.
std::string svrResp(const std::string& data) {
  // The length goes out low byte first: 300 bytes, 0x012C, become 0x2C then 0x01. Lengths above
  // 65535 lose their upper bits.
  return std::string{0x05, static_cast<char>(data.size() & 0xFF), static_cast<char>(data.size() >> 8)} + data;
}

// The second name is in lower case so that the tests can tell the upper-cased map key from the
// InstanceName value, which keeps its spelling.
const std::string kTwoInstances =
    "ServerName;DB1;InstanceName;MSSQLSERVER;IsClustered;No;Version;15.0.2000.5;tcp;1433;;"
    "ServerName;DB1;InstanceName;inst;IsClustered;No;Version;15.0.2000.5;tcp;50123;np;\\\\DB1\\pipe\\x;;";

TEST(BrowserReply, RecordsAreFiledUnderTheUpperCasedInstanceName) {
  BrowserInstances found = parseBrowserReply(svrResp(kTwoInstances));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found["MSSQLSERVER"]["tcp"], "1433");
  EXPECT_EQ(found["INST"]["tcp"], "50123");
  EXPECT_EQ(found["INST"]["InstanceName"], "inst");
  EXPECT_EQ(found["INST"]["np"], "\\\\DB1\\pipe\\x");
}

TEST(BrowserReply, ShapesThatYieldFewerRecords) {
  // Text is read as key and value pieces split at semicolons. An empty piece after a pair closes
  // the record; another one right behind it ends the reading, so B is never reached in the fifth
  // case.
  const struct {
    const char* what;
    std::string reply;
    std::vector<std::string> instances;
  } cases[] = {
      {"not SVR_RESP", std::string("\x04\x10\x00", 3) + "InstanceName;A;tcp;1;;", {}},
      {"three bytes only", svrResp(""), {}},
      {"a record without its closing empty piece", svrResp("InstanceName;A;tcp;1"), {}},
      {"an empty piece before any key ends the reading", svrResp(";InstanceName;A;tcp;1;;"), {}},
      {"the second empty piece ends it too", svrResp("InstanceName;A;tcp;1;;;InstanceName;B;tcp;2;;"), {"A"}},
      {"a key without a value", svrResp("InstanceName;A;tcp;1;;InstanceName"), {"A"}},
      {"a record without InstanceName", svrResp("tcp;1;;"), {""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& [name, record] : parseBrowserReply(c.reply)) names.push_back(name);
    EXPECT_EQ(names, c.instances) << c.what;
  }
}

TEST(BrowserReply, PortOfTheInstanceOrExactFailure) {
  // 65536 is one past the largest 16-bit port and fails on range, while -1 fails on syntax. An
  // instance without a tcp key gets the same message as an absent one.
  BrowserInstances found = parseBrowserReply(
      svrResp(kTwoInstances + "InstanceName;NOTCP;np;x;;InstanceName;BAD;tcp;65536;;InstanceName;NEG;tcp;-1;;"));
  auto port = instancePort(found, "INST", "db1");
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(*port, 50123);

  const struct {
    const char* instance;
    const char* error;
  } failures[] = {
      {"OTHER", "No instance matching 'OTHER' returned from host 'db1'"},
      {"NOTCP", "No instance matching 'NOTCP' returned from host 'db1'"},
      {"BAD", "Invalid tcp port returned from Sql Server Browser '65536': strconv.ParseUint: parsing \"65536\": "
              "value out of range"},
      {"NEG", "Invalid tcp port returned from Sql Server Browser '-1': strconv.ParseUint: parsing \"-1\": "
              "invalid syntax"},
  };
  for (const auto& f : failures) {
    auto failed = instancePort(found, f.instance, "db1");
    ASSERT_FALSE(failed.ok()) << f.instance;
    EXPECT_EQ(failed.error(), f.error);
  }
}

// A UDP socket on a free loopback port standing in for the Browser.
struct FakeBrowser {
  // Binding happens here, before a test starts its thread, so the kernel queues a request that
  // arrives before answerOnce is waiting.
  FakeBrowser() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~FakeBrowser() { close(fd); }
  // Waits for one request, records it and sends `reply` back.
  void answerOnce(std::string reply) {
    char request[64];
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    pollfd p{fd, POLLIN, 0};
    // The 5 second cap lets join() return even when no request comes; `received` then stays empty.
    if (poll(&p, 1, 5000) != 1) return;
    ssize_t n = recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &len);
    received.assign(request, n > 0 ? static_cast<size_t>(n) : 0);
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
  int fd;
  uint16_t port;
  std::string received;
};

Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

TEST(InstanceLookup, SendsClntUcastExAndReadsThePortFromTheReply) {
  FakeBrowser browser;
  std::thread answer([&] { browser.answerOnce(svrResp(kTwoInstances)); });
  auto port = lookupInstancePort("127.0.0.1", "INST", in(std::chrono::seconds(5)), browser.port);
  // Joining comes first because the thread writes browser.received, and reading it earlier would
  // be a data race.
  answer.join();
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(*port, 50123);
  EXPECT_EQ(browser.received, "\x03");
}

TEST(InstanceLookup, ABrowserThatStaysSilentFailsAtTheDeadline) {
  FakeBrowser browser;  // bound, never answers
  auto port = lookupInstancePort("127.0.0.1", "INST", in(std::chrono::milliseconds(200)), browser.port);
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.error(), "Unable to get instances from Sql Server Browser on host 127.0.0.1: read udp 127.0.0.1:" +
                              std::to_string(browser.port) + ": i/o timeout");
}

TEST(InstanceLookup, NoBrowserListeningIsRefused) {
  uint16_t port;
  {
    // Leaving the block closes the socket, so the request meets a port nobody holds; the kernel
    // reports that on the read, hence "read udp" in the expected text.
    FakeBrowser gone;
    port = gone.port;
  }
  auto found = lookupInstancePort("127.0.0.1", "INST", in(std::chrono::seconds(5)), port);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "Unable to get instances from Sql Server Browser on host 127.0.0.1: read udp 127.0.0.1:" +
                               std::to_string(port) + ": connection refused");
}

TEST(InstanceLookup, AnOversizedReplyIsCutAtTheLimit) {
  FakeBrowser browser;
  // A valid record, then padding far beyond what one reply may hold.
  std::string data = "InstanceName;INST;tcp;4242;;" + std::string(70000 - 40, 'x');
  // Cutting to 65000 bytes keeps the datagram under the IPv4 UDP limit of 65507. The header was
  // computed from all 69988 bytes and so states 4452, yet the port must still come out of the
  // leading record.
  std::thread answer([&] { browser.answerOnce(svrResp(data).substr(0, 65000)); });
  auto port = lookupInstancePort("127.0.0.1", "INST", in(std::chrono::seconds(5)), browser.port);
  answer.join();
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(*port, 4242);
}

}  // namespace
}  // namespace sqlserver
