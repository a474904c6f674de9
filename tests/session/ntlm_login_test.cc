// NTLM inside the login: the server's challenge arrives in an SSPI token.
#include <gtest/gtest.h>

#include "sqlserver/auth/ntlm.h"
#include "sqlserver/session/login.h"
#include "tests/support/fake_transport.h"
#include "tests/support/hex_fixture.h"
#include "tests/support/ntlm_vectors.h"
#include "tests/support/tds_packets.h"

namespace sqlserver {
namespace {

using testing::hexBytes;
using testing::loadHexFixture;
using namespace testing::ntlm_vectors;

// The SSPI token (0xED) of a login response.
std::string sspiToken(const std::string& data) {
  // The length after the token type is two bytes, low byte first, so data may hold at most 65535
  // bytes. The 15 bytes of "not NTLM at all" give 0F 00.
  std::string t = {static_cast<char>(0xED), static_cast<char>(data.size() & 0xFF), static_cast<char>(data.size() >> 8)};
  return t + data;
}

TEST(NtlmLogin, ChallengeInAnSspiTokenIsAnsweredWithAnSspiMessage) {
  const std::string challenge = loadHexFixture("real-server/54-nlmp-4.2.4-ntlmv2-challenge.hex");
  // The challenge is wrapped into a packet here, while the recorded login response brings its own
  // headers. Together they form two server messages in a row.
  auto owned = std::make_unique<testing::FakeTransport>(
      testing::reply(sspiToken(challenge)) + loadHexFixture("real-server/02-login-response-sql2008.hex"));
  // Taken before the move, since conn owns the transport afterwards; it stays valid as long as
  // conn keeps it.
  testing::FakeTransport* transport = owned.get();
  Connection conn;
  conn.transport = std::move(owned);
  // Fixed entropy makes the NTLMv2 response repeatable. With random input the NT field could not
  // be compared with the documented one.
  NtlmAuthenticator ntlm(kDocumentUser, [] { return Result<ntlm::Entropy>(kDocumentEntropy); });

  Status login = readLoginResponse(conn, &ntlm, [](std::string_view) {});
  ASSERT_TRUE(login.ok()) << login.error();
  const std::string expected = loadHexFixture("real-server/55-nlmp-4.2.4-ntlmv2-authenticate.hex");
  ASSERT_EQ(transport->writes.size(), 1u);
  const std::string& sent = transport->writes[0];
  EXPECT_EQ(sent.substr(0, 2), hexBytes("1101"));  // SSPI, end of message
  // Skips the 8-byte packet header. Only the NT response is compared, not the rest of the
  // AUTHENTICATE message.
  EXPECT_EQ(field(sent.substr(8), kNt), field(expected, kNt));
}

TEST(NtlmLogin, ATokenThatIsNoChallengeEndsTheLoginUnwrapped) {
  Connection conn;
  conn.transport = std::make_unique<testing::FakeTransport>(testing::reply(sspiToken("not NTLM at all")));
  NtlmAuthenticator ntlm(kDocumentUser);
  Status login = readLoginResponse(conn, &ntlm, [](std::string_view) {});
  ASSERT_FALSE(login.ok());
  // The authenticator's own error comes through as it is, without the "Login error: " that
  // readLoginResponse puts before other failures.
  EXPECT_EQ(login.error(), "NTLM protocol error");
}

}  // namespace
}  // namespace sqlserver
