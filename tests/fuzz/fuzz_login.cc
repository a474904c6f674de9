// What a server answers while the client logs in: the PRELOGIN answer, the
// login response (LOGINACK, ENVCHANGE, ERROR, SSPI and DONE tokens, cut into
// packets), and an NTLM CHALLENGE with the AUTHENTICATE built from it.
//
// Input: 1 byte choosing the part, 2 bytes of packet data size, 1 byte of
// read size (0: no limit), then the server's bytes.
#include "sqlserver/auth/ntlm.h"
#include "sqlserver/session/login.h"
#include "sqlserver/session/prelogin.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

sqlserver::ntlm::Credentials credentials() { return {"DOMAIN", "user", "Secret-Pass1", "WORKSTATION"}; }

sqlserver::Result<sqlserver::ntlm::Entropy> fixedEntropy() {
  return sqlserver::ntlm::Entropy{{1, 2, 3, 4, 5, 6, 7, 8}, 0x01D9000000000000};
}

// The password never shows in what the client writes or reports, unless the
// server put it there itself, in either encoding: AUTHENTICATE echoes the
// CHALLENGE's target info, and a server's message reaches the error text.
void checkNoPassword(std::string_view text, std::string_view serverBytes) {
  const std::string_view forms[] = {std::string_view("Secret-Pass1"),
                                    std::string_view("S\0e\0c\0r\0e\0t\0-\0P\0a\0s\0s\0001\0", 24)};
  for (std::string_view form : forms) {
    if (serverBytes.find(form) != std::string_view::npos) return;
  }
  for (std::string_view form : forms) FUZZ_CHECK(text.find(form) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t part = input.byte() % 3;
  const size_t perPacket = 1 + input.u16() % (sqlserver::kDefaultPacketSize - sqlserver::kPacketHeaderSize);
  const uint8_t readSize = input.byte();
  const std::string_view bytes = input.rest();

  switch (part) {
    case 0: {
      auto encryption = sqlserver::readPreloginEncryption(bytes);
      if (!encryption) FUZZ_CHECK(!encryption.error().empty());
      break;
    }
    case 1: {
      sqlserver::Connection& conn = fuzz::freshConnection(
          fuzz::serverSide(sqlserver::testing::reply(bytes, perPacket), readSize == 0 ? SIZE_MAX : readSize));
      sqlserver::NtlmAuthenticator ntlm(credentials(), fixedEntropy);
      sqlserver::Status login = sqlserver::readLoginResponse(conn, &ntlm, [](std::string_view) {});
      if (!login) {
        FUZZ_CHECK(!login.error().empty());
        checkNoPassword(login.error(), bytes);
      }
      FUZZ_CHECK(conn.packetSize >= sqlserver::kMinPacketSize && conn.packetSize <= sqlserver::kMaxPacketSize);
      break;
    }
    default: {
      auto challenge = sqlserver::ntlm::parseChallenge(bytes);
      if (!challenge) break;
      auto entropy = fixedEntropy();
      auto answer = sqlserver::ntlm::authenticateMessage(*challenge, credentials(), *entropy);
      if (answer) checkNoPassword(*answer, bytes);
      break;
    }
  }
  return 0;
}
