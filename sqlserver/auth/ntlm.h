// NTLM (MS-NLMP) for Windows logins: the NEGOTIATE message that rides in
// LOGIN7, the server's CHALLENGE from its SSPI token, and the AUTHENTICATE
// answer with NTLMv2, NTLM2 session or NTLMv1 responses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sqlserver/login.h"
#include "sqlserver/auth/ntlm_crypto.h"
#include "sqlserver/base/result.h"

namespace sqlserver {
namespace ntlm {

// Unicode, NTLM, OEM domain supplied, OEM workstation supplied, always sign,
// extended session security.
inline constexpr uint32_t kNegotiateFlags = 0x0008B201;
inline constexpr uint32_t kFlagExtendedSessionSecurity = 0x00080000;
inline constexpr uint32_t kFlagTargetInfo = 0x00800000;

struct Credentials {
  std::string domain;       // UTF-8
  std::string user;         // UTF-8
  std::string password;     // UTF-8
  std::string workstation;  // UTF-8
};

// What AUTHENTICATE needs from the server's CHALLENGE.
struct Challenge {
  uint32_t flags = 0;
  Block serverChallenge{};
  std::string targetInfo;  // AV pairs, only read for an NTLMv2 answer
};

enum class ResponseKind { NtlmV2, Ntlm2Session, NtlmV1 };
// NTLMv2 needs both extended session security and target info; extended
// session security alone asks for the NTLM2 session response.
ResponseKind responseKindFor(uint32_t challengeFlags);

// The per-login values that make each AUTHENTICATE unique.
struct Entropy {
  Block clientChallenge{};
  uint64_t timestamp = 0;  // FILETIME: 100 ns units since 1601-01-01 UTC
};
// Eight random bytes and the current time.
Result<Entropy> freshEntropy();

// Domain and workstation go out as OEM strings, their bytes unchanged.
Result<std::string> negotiateMessage(std::string_view domain, std::string_view workstation);

// Fails with "NTLM protocol error" for anything that is not a CHALLENGE, and
// with "mssql: while parsing NTLMv2 type 2 message, length N too small for
// offset M" when the target info an NTLMv2 answer needs lies past the end.
Result<Challenge> parseChallenge(std::string_view token);

Result<std::string> authenticateMessage(const Challenge& challenge, const Credentials& credentials,
                                        const Entropy& entropy);

}  // namespace ntlm

// Windows authentication over SSPI tokens: NEGOTIATE first, AUTHENTICATE as
// the answer to the server's CHALLENGE. The password is wiped on destruction.
class NtlmAuthenticator : public SspiAuthenticator {
 public:
  using EntropySource = std::function<Result<ntlm::Entropy>()>;
  explicit NtlmAuthenticator(ntlm::Credentials credentials, EntropySource entropy = ntlm::freshEntropy);
  ~NtlmAuthenticator() override;
  NtlmAuthenticator(const NtlmAuthenticator&) = delete;
  NtlmAuthenticator& operator=(const NtlmAuthenticator&) = delete;

  Result<std::string> initialMessage() override;
  Result<std::string> answer(std::string_view serverToken) override;

 private:
  ntlm::Credentials credentials_;
  EntropySource entropy_;
};

}  // namespace sqlserver
