/*
 * Checks NTLM parsing and message building against known vectors, then runs an answer through a
 * login over a fake transport. The vector tests parse a challenge from a hex fixture, answer it
 * with a fixed user and fixed entropy, and compare payload fields through field(). Malformed input
 * comes from challengeWith(), which builds a header with chosen flags, lengths and size. The login
 * tests wrap a token with sspiToken() and check what readLoginResponse() writes back or fails
 * with.
 */
#include "sqlserver/auth/ntlm.h"

#include <gtest/gtest.h>

#include "tests/support/fake_transport.h"
#include "tests/support/hex_fixture.h"

namespace sqlserver {
namespace {

using testing::hexBytes;
using testing::loadHexFixture;

// The common inputs of the MS-NLMP 4.2 test vectors.
const ntlm::Credentials kDocumentUser{"Domain", "User", "Password", "COMPUTER"};
// Eight 0xAA bytes and a timestamp of 0 stand where freshEntropy() would give changing values, so
// each vector has exactly one right answer.
const ntlm::Entropy kDocumentEntropy{{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0};

// One payload field of an NTLM message, found through its length and offset
// at `at` in the header.
std::string field(const std::string& message, size_t at) {
  // A header entry is 8 bytes: length at 0, offset at 4, both little-endian; the 2 bytes between
  // are not read. Going through each message's own offsets lets two messages compare equal even
  // when their payloads are laid out in a different order.
  auto u16 = [&](size_t i) { return size_t{uint8_t(message[i])} | size_t{uint8_t(message[i + 1])} << 8; };
  const size_t length = u16(at);
  const size_t offset = u16(at + 4) | u16(at + 6) << 16;
  EXPECT_LE(offset + length, message.size()) << "field at " << at;
  return message.substr(offset, length);
}

enum FieldAt : size_t { kLm = 12, kNt = 20, kDomain = 28, kUser = 36, kWorkstation = 44 };

struct KnownAnswer {
  const char* challenge;
  const char* authenticate;
  ntlm::ResponseKind kind;
};

class NtlmKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(NtlmKnownAnswer, ResponsesMatchTheDocumentVectors) {
  auto challenge = ntlm::parseChallenge(loadHexFixture(GetParam().challenge));
  ASSERT_TRUE(challenge.ok()) << challenge.error();
  EXPECT_EQ(ntlm::responseKindFor(challenge->flags), GetParam().kind);

  auto message = ntlm::authenticateMessage(*challenge, kDocumentUser, kDocumentEntropy);
  ASSERT_TRUE(message.ok()) << message.error();
  const std::string expected = loadHexFixture(GetParam().authenticate);
  EXPECT_EQ(message->substr(0, 12), expected.substr(0, 12));  // signature and type
  for (size_t at : {kNt, kDomain, kUser, kWorkstation})
    EXPECT_EQ(field(*message, at), field(expected, at)) << "field at " << at;
  if (GetParam().kind == ntlm::ResponseKind::NtlmV1) {
    // The document's LM response comes from the LM hash, which would give the
    // password away; the NT response stands in for it.
    EXPECT_EQ(field(*message, kLm), field(expected, kNt));
  } else {
    EXPECT_EQ(field(*message, kLm), field(expected, kLm));
  }
}

INSTANTIATE_TEST_SUITE_P(
    MsNlmp, NtlmKnownAnswer,
    ::testing::Values(KnownAnswer{"real-server/50-nlmp-4.2.2-ntlmv1-challenge.hex",
                                  "real-server/51-nlmp-4.2.2-ntlmv1-authenticate.hex", ntlm::ResponseKind::NtlmV1},
                      KnownAnswer{"real-server/52-nlmp-4.2.3-ntlmv1-ess-challenge.hex",
                                  "real-server/53-nlmp-4.2.3-ntlmv1-ess-authenticate.hex",
                                  ntlm::ResponseKind::Ntlm2Session},
                      KnownAnswer{"real-server/54-nlmp-4.2.4-ntlmv2-challenge.hex",
                                  "real-server/55-nlmp-4.2.4-ntlmv2-authenticate.hex", ntlm::ResponseKind::NtlmV2}));

TEST(NtlmChallenge, WindowsChallengeWithTargetInfoAtAnOddOffset) {
  const std::string token = loadHexFixture("real-server/05-ntlm-challenge-windows10.hex");
  auto challenge = ntlm::parseChallenge(token);
  ASSERT_TRUE(challenge.ok()) << challenge.error();
  EXPECT_EQ(challenge->flags, 0xA28A8206u);
  EXPECT_EQ(ntlm::responseKindFor(challenge->flags), ntlm::ResponseKind::NtlmV2);
  EXPECT_EQ(ntlm::bytesOf(challenge->serverChallenge), hexBytes("4b40cae83948363a"));
  // The target info starts at 0x3F, which is 63, so a parser that assumed even offsets would
  // return other bytes.
  EXPECT_EQ(challenge->targetInfo, token.substr(0x3F, 88));
}

// A CHALLENGE header with the given flags and TargetInfoFields, cut to `size`.
std::string challengeWith(uint32_t flags, uint16_t infoLength, uint32_t infoOffset, size_t size = 48) {
  // Signature, type and an 8-byte target name entry fill bytes 0 to 19. Flags follow at 20, the
  // server challenge at 24, 8 zero bytes at 32, then the target info length, written twice, at 40
  // and its offset at 44. The full header is therefore 48 bytes, and a smaller size cuts fields
  // off its end.
  std::string m = hexBytes("4E544C4D53535000 02000000 0000 0000 38000000");
  for (int i = 0; i < 4; ++i) m += static_cast<char>(flags >> (8 * i));
  m += hexBytes("0123456789ABCDEF 0000000000000000");
  m += static_cast<char>(infoLength & 0xFF);
  m += static_cast<char>(infoLength >> 8);
  m += static_cast<char>(infoLength & 0xFF);
  m += static_cast<char>(infoLength >> 8);
  for (int i = 0; i < 4; ++i) m += static_cast<char>(infoOffset >> (8 * i));
  m.resize(size, '\0');
  return m;
}

TEST(NtlmChallenge, UnusableTokensFailWithExactTexts) {
  const uint32_t v2 = ntlm::kFlagExtendedSessionSecurity | ntlm::kFlagTargetInfo;
  const std::string valid = challengeWith(v2, 0, 48);
  std::string wrongSignature = valid;
  wrongSignature[6] = 'X';
  std::string negotiateType = valid;
  negotiateType[8] = 1;
  // The server challenge ends at byte 32, so 31 bytes are one too few. In the length errors the
  // last number is the end the token would have to reach, such as 48 + 10 = 58. For the last case
  // that is 0xFFFFFFFF + 0xFFFF = 4295032830; a 32-bit sum would wrap to 65534.
  const struct {
    const char* what;
    std::string token;
    std::string error;
  } cases[] = {
      {"empty", "", "NTLM protocol error"},
      {"cut inside the server challenge", valid.substr(0, 31), "NTLM protocol error"},
      {"wrong signature", wrongSignature, "NTLM protocol error"},
      {"a NEGOTIATE", negotiateType, "NTLM protocol error"},
      {"NTLMv2 without TargetInfoFields", valid.substr(0, 40),
       "mssql: while parsing NTLMv2 type 2 message, length 40 too small for offset 48"},
      {"target info past the end", challengeWith(v2, 10, 48),
       "mssql: while parsing NTLMv2 type 2 message, length 48 too small for offset 58"},
      {"offset near 2^32 does not wrap", challengeWith(v2, 0xFFFF, 0xFFFFFFFF),
       "mssql: while parsing NTLMv2 type 2 message, length 48 too small for offset 4295032830"},
  };
  for (const auto& c : cases) {
    auto parsed = ntlm::parseChallenge(c.token);
    ASSERT_FALSE(parsed.ok()) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what;
  }
}

TEST(NtlmChallenge, TargetInfoIsOnlyReadForAnNtlmV2Answer) {
  // NTLMv1 and NTLM2 session answers never look at it, so its fields may be junk.
  for (uint32_t flags : {0u, ntlm::kFlagExtendedSessionSecurity, ntlm::kFlagTargetInfo}) {
    // At 32 bytes the header ends with the server challenge, one byte more than the length
    // rejected above. An NTLMv2 answer takes both flags together; either one alone, or neither,
    // gives another kind.
    auto parsed = ntlm::parseChallenge(challengeWith(flags, 0xFFFF, 0xFFFFFFFF, 32));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->targetInfo, "");
  }
}

TEST(NtlmNegotiate, CarriesFlagsAndOemNamesUnchanged) {
  auto message = ntlm::negotiateMessage("CORP", "WS\xC3\xBC");
  ASSERT_TRUE(message.ok());
  // Lengths count bytes, so the two-byte UTF-8 letter makes the workstation 4 long. The fixed part
  // takes 40 bytes, which puts the domain at 40 and the workstation at 40 + 4 = 44.
  EXPECT_EQ(*message, hexBytes("4E544C4D53535000 01000000 01B20800"
                               "0400 0400 28000000"  // domain: 4 bytes at 40
                               "0400 0400 2C000000"  // workstation: 4 bytes at 44
                               "0000000000000000"    // version
                               "434F5250 5753C3BC"));
}

TEST(NtlmAuthenticate, NamesGoOutAsTypedInUtf16) {
  auto challenge = ntlm::parseChallenge(loadHexFixture("real-server/54-nlmp-4.2.4-ntlmv2-challenge.hex"));
  ASSERT_TRUE(challenge.ok());
  auto message = ntlm::authenticateMessage(*challenge, {"CORP", "j\xC3\xB6rg", "pw", ""}, kDocumentEntropy);
  ASSERT_TRUE(message.ok());
  // Each UTF-16 unit goes out low byte first: the UTF-8 pair C3 B6 becomes F6 00. Case stays as
  // typed, and an empty workstation gives an empty field.
  EXPECT_EQ(field(*message, kDomain), hexBytes("43004F0052005000"));
  EXPECT_EQ(field(*message, kUser), hexBytes("6A00F60072006700"));
  EXPECT_EQ(field(*message, kWorkstation), "");
}

TEST(NtlmAuthenticate, TheClientChallengeAndTimeStampMakeEachAnswerUnique) {
  auto challenge = ntlm::parseChallenge(loadHexFixture("real-server/54-nlmp-4.2.4-ntlmv2-challenge.hex"));
  ASSERT_TRUE(challenge.ok());
  auto first = ntlm::freshEntropy();
  auto second = ntlm::freshEntropy();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->clientChallenge, second->clientChallenge);
  // FILETIME of a moment after 2020-01-01.
  EXPECT_GT(first->timestamp, 132223104000000000ULL);
  // Challenge and credentials are the same in both calls, so only the entropy can make the NT
  // responses differ.
  auto a = ntlm::authenticateMessage(*challenge, kDocumentUser, *first);
  auto b = ntlm::authenticateMessage(*challenge, kDocumentUser, *second);
  EXPECT_NE(field(*a, kNt), field(*b, kNt));
}

// The SSPI token (0xED) of a login response.
std::string sspiToken(const std::string& data) {
  // The data length follows the token byte in two bytes, low byte first, so data may be at most
  // 65535 bytes.
  std::string t = {static_cast<char>(0xED), static_cast<char>(data.size() & 0xFF), static_cast<char>(data.size() >> 8)};
  return t + data;
}

TEST(NtlmLogin, ChallengeInAnSspiTokenIsAnsweredWithAnSspiMessage) {
  const std::string challenge = loadHexFixture("real-server/54-nlmp-4.2.4-ntlmv2-challenge.hex");
  // Both replies are queued up front: the first makes the login send its answer, the second lets
  // it finish.
  auto owned = std::make_unique<testing::FakeTransport>(
      testing::reply(sspiToken(challenge)) + loadHexFixture("real-server/02-login-response-sql2008.hex"));
  testing::FakeTransport* transport = owned.get();
  Connection conn;
  conn.transport = std::move(owned);
  NtlmAuthenticator ntlm(kDocumentUser, [] { return Result<ntlm::Entropy>(kDocumentEntropy); });

  Status login = readLoginResponse(conn, &ntlm, [](std::string_view) {});
  ASSERT_TRUE(login.ok()) << login.error();
  const std::string expected = loadHexFixture("real-server/55-nlmp-4.2.4-ntlmv2-authenticate.hex");
  ASSERT_EQ(transport->writes.size(), 1u);
  const std::string& sent = transport->writes[0];
  EXPECT_EQ(sent.substr(0, 2), hexBytes("1101"));  // SSPI, end of message
  // The packet header takes 8 bytes; it is cut off because offsets inside the NTLM message count
  // from that message's own start.
  EXPECT_EQ(field(sent.substr(8), kNt), field(expected, kNt));
}

TEST(NtlmLogin, ATokenThatIsNoChallengeEndsTheLoginUnwrapped) {
  Connection conn;
  conn.transport = std::make_unique<testing::FakeTransport>(testing::reply(sspiToken("not NTLM at all")));
  NtlmAuthenticator ntlm(kDocumentUser);
  Status login = readLoginResponse(conn, &ntlm, [](std::string_view) {});
  ASSERT_FALSE(login.ok());
  // Exactly the text parseChallenge() gives for a bad signature: nothing on the login path may add
  // a prefix.
  EXPECT_EQ(login.error(), "NTLM protocol error");
}

}  // namespace
}  // namespace sqlserver
