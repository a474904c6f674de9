/*
 * Runs the login exchange against an in-memory transport and checks the outcome, the connection
 * state it leaves and the bytes it sends. LoginRun feeds prepared server bytes to
 * readLoginResponse, which updates the Connection and reports warnings through a callback. Inputs
 * are either recorded server responses or short token sequences wrapped into packets by
 * testing::reply. With an SSPI authenticator, one read covers several server messages, with a
 * client answer between them. The last test covers the sending side, where sendLogin7 must leave
 * no trace of the password in the connection's buffer.
 */
#include "sqlserver/session/login.h"

#include <gtest/gtest.h>

#include "tests/support/fake_transport.h"
#include "tests/support/hex_fixture.h"
#include "tests/support/tds_packets.h"

namespace sqlserver {
namespace {

using testing::FakeTransport;

struct LoginRun {
  explicit LoginRun(std::string input) {
    auto t = std::make_unique<FakeTransport>(std::move(input));
    transport = t.get();
    conn.transport = std::move(t);
  }
  // Without an authenticator this is a SQL Server login, and an SSPI token from the server is then
  // an error.
  Status read(SspiAuthenticator* sspi = nullptr) {
    return readLoginResponse(conn, sspi, [this](std::string_view line) { warnings += line; });
  }
  Connection conn;
  // Not owned: the Connection holds the transport, so this pointer is valid only while conn keeps
  // it.
  FakeTransport* transport;
  std::string warnings;
};

// Takes ints so that values such as 0xFD can be listed directly; in a list of char they would be
// narrowing conversions where char is signed.
std::string tokens(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A DONE token of 13 bytes: the type, two bytes of status, two of command and eight of row count.
// The zero status means that nothing follows and nothing failed.
const std::string kDone = tokens({0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

TEST(LoginOutcome, RealServerAcceptsTheLogin) {
  LoginRun sql2008(testing::loadHexFixture("real-server/02-login-response-sql2008.hex"));
  ASSERT_TRUE(sql2008.read().ok());
  EXPECT_EQ(sql2008.conn.loginAck.programName.substr(0, 20), "Microsoft SQL Server");
  EXPECT_EQ(sql2008.conn.database, "SubmissionPortal");

  // These recorded bytes are bare tokens and need packet headers from reply(), while the 2008
  // recording above already contains its own.
  LoginRun sql2017(testing::reply(testing::loadHexFixture("real-server/13-login-response-sql2017-tokens.hex")));
  ASSERT_TRUE(sql2017.read().ok());
  EXPECT_EQ(sql2017.conn.packetSize, 8000u);
  EXPECT_EQ(sql2017.warnings, "");
}

TEST(LoginOutcome, RefusedLoginNamesTheServerMessage) {
  LoginRun run(testing::loadHexFixture("real-server/07-login-failed-18456.hex"));
  Status s = run.read();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Login error: mssql: Login failed for user 'sa'.");
}

TEST(LoginOutcome, FailuresOfTheResponse) {
  struct Case {
    const char* what;
    std::string input;
    const char* text;
  };
  // The DONE cases differ only in the little-endian status after 0xFD: 2, 0 is the error bit and
  // 0, 1 is 0x0100, the server's internal error. The cut at 12 bytes leaves the 8-byte packet
  // header and 4 of the 13 token bytes, which must read as "unexpected EOF", whereas no bytes at
  // all give a plain "EOF".
  const Case cases[] = {
      {"DONE without LOGINACK", testing::reply(kDone), "Login failed"},
      {"closed after LOGIN7", "", "Login error: EOF"},
      {"closed inside a packet", testing::reply(kDone).substr(0, 12), "Login error: unexpected EOF"},
      {"DONE_ERROR without ERROR", testing::reply(tokens({0xFD, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
       "Login error: mssql: Request failed but didn't provide reason"},
      {"server error", testing::reply(tokens({0xFD, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
       "Login error: SQL Server had internal error"},
      {"unknown token", testing::reply(tokens({0x01})), "Login error: unknown token type returned: token(1)"},
      {"SSPI with a SQL Server login", testing::reply(tokens({0xED, 2, 0, 'h', 'i'})),
       "Login error: unexpected SSPI token from the server"},
  };
  for (const Case& c : cases) {
    LoginRun run(c.input);
    Status s = run.read();
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error(), c.text) << c.what;
  }
}

// Answers each challenge with a fixed message, as NTLM would.
class ScriptedSspi : public SspiAuthenticator {
 public:
  Result<std::string> initialMessage() override { return std::string("NEGOTIATE"); }
  Result<std::string> answer(std::string_view token) override {
    // Copied, because the view is good only as long as the buffer it points into.
    challenges.emplace_back(token);
    return std::string("AUTHENTICATE");
  }
  std::vector<std::string> challenges;
};

TEST(LoginOutcome, SspiChallengeIsAnsweredAndTheNextResponseRead) {
  // A LOGINACK without a meaningful body is not needed: the ack is what counts.
  const std::string loginAck = tokens({0xAD, 10, 0, 1, 0x74, 0, 0, 4, 0, 0, 0, 0, 0});
  // Two separate server messages: the first ends after the challenge, so the client has to answer
  // before it reads the second, which holds the acknowledgement.
  LoginRun run(testing::reply(tokens({0xED, 4, 0, 'C', 'H', 'A', 'L'})) + testing::reply(loginAck + kDone));
  ScriptedSspi sspi;
  ASSERT_TRUE(run.read(&sspi).ok());
  ASSERT_EQ(sspi.challenges.size(), 1u);
  EXPECT_EQ(sspi.challenges[0], "CHAL");
  EXPECT_EQ(run.transport->written(), testing::message(kPacketSspi, "AUTHENTICATE"));
}

TEST(Login7Send, WipesTheOutgoingBufferAfterSending) {
  Connection conn;
  auto t = std::make_unique<FakeTransport>();
  FakeTransport* transport = t.get();
  conn.transport = std::move(t);
  Login7Request r;
  r.userName = "sa";
  r.password = "pw";
  ASSERT_TRUE(sendLogin7(conn, r).ok());
  ASSERT_EQ(transport->writes.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(transport->writes[0][0]), kPacketLogin7);
  // The whole buffer is checked, not just the part the record filled. LOGIN7 only disguises the
  // password in a reversible way, so leftover bytes would give it away. ASSERT stops at the first
  // byte that is not zero.
  for (size_t i = 0; i < kMaxPacketSize; ++i) ASSERT_EQ(conn.outgoing[i], 0) << i;
}

}  // namespace
}  // namespace sqlserver
