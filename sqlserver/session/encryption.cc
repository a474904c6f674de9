/*
 * Turns the encrypt setting into a mode, and the mode into the PRELOGIN request value, a TLS
 * policy and a verdict on the server's answer. The functions share no state: the caller carries
 * the mode and the answer byte from one to the next. Outside strict, checkServerEncryption has to
 * run before TLS starts, so that a refusal comes before any login bytes. Under strict,
 * startTlsFirst wraps the connection's stream before PRELOGIN is exchanged.
 */
#include "sqlserver/session/encryption.h"

#include <memory>

#include "sqlserver/session/prelogin.h"

namespace sqlserver {
namespace {

constexpr const char* kStrictAlpn = "tds/8.0";

// TLS record content types: alert and handshake.
constexpr uint8_t kTlsAlert = 0x15;
constexpr uint8_t kTlsHandshake = 0x16;
constexpr uint8_t kTlsMajorVersion = 0x03;

std::string answerName(uint8_t answer) {
  switch (answer) {
    case kEncryptOff: return "ENCRYPT_OFF";
    case kEncryptNotSupported: return "ENCRYPT_NOT_SUP";
    // std::to_string takes the byte as an integer, so an answer of 7 reads "encryption value 7".
    default: return "encryption value " + std::to_string(answer);
  }
}

// A record's content type, then (when there) its version's major byte. As a
// packet type neither content type is one TDS uses.
bool looksLikeTls(std::string_view bytes) {
  if (bytes.empty()) return false;
  const auto type = static_cast<uint8_t>(bytes[0]);
  if (type != kTlsAlert && type != kTlsHandshake) return false;
  // One byte is enough, because the caller may hold only the packet type. With two, 0x16 0x03
  // passes and 0x16 0x01 does not.
  return bytes.size() < 2 || static_cast<uint8_t>(bytes[1]) == kTlsMajorVersion;
}

}  // namespace


// Matching is exact and case-sensitive: "Require" is an error and does not fall back to the
// default, which would accept an unencrypted session.
Result<EncryptMode> parseEncryptMode(std::string_view text) {
  if (text.empty()) return EncryptMode::Default;
  if (text == "require") return EncryptMode::Require;
  if (text == "verify") return EncryptMode::Verify;
  if (text == "strict") return EncryptMode::Strict;
  return fail("Invalid encrypt setting '" + std::string(text) +
              "': it takes require, verify or strict, or nothing for the default");
}

uint8_t preloginEncryptionRequest(EncryptMode mode) {
  return mode == EncryptMode::Default ? kEncryptOff : kEncryptOn;
}

TlsPolicy tlsPolicyFor(EncryptMode mode, const std::string& trustFile) {
  TlsPolicy policy;
  policy.verify = mode == EncryptMode::Verify || mode == EncryptMode::Strict;
  // Without verification the trust file is dropped, even if the user set one.
  if (policy.verify) policy.trustFile = trustFile;
  if (mode == EncryptMode::Strict) {
    policy.alpn = kStrictAlpn;
    policy.allowTls13 = true;
  }
  return policy;
}

Status checkServerEncryption(EncryptMode mode, uint8_t serverEncryption) {
  if (mode != EncryptMode::Require && mode != EncryptMode::Verify) return Status::success();
  if (serverEncryption == kEncryptOn || serverEncryption == kEncryptRequired) return Status::success();
  return fail("TLS Handshake failed: the server refused encryption (its PRELOGIN answer was " +
              answerName(serverEncryption) + ", not ENCRYPT_ON or ENCRYPT_REQ); the login was not sent");
}

Status startTlsFirst(Connection& conn, const std::string& serverName, const TlsPolicy& policy) {
  auto tls = std::make_unique<TlsTransport>(std::move(conn.transport));
  if (Status done = tls->handshake(serverName, policy); !done) {
    // The move above left conn.transport null; handing the stream back lets the connection own it
    // again after a failed handshake.
    conn.transport = tls->releaseStream();
    // A server of TDS 7.x takes the ClientHello for a broken PRELOGIN and
    // hangs up.
    const char* hint = done.kind() == FailureKind::EndOfStream
                           ? " (the server closed the connection instead of answering TLS; a server not set to "
                             "strict encryption, TDS 8.0, does that: TDSJSON_ENCRYPT=verify encrypts the session "
                             "with it)"
                           : "";
    return fail("TLS Handshake failed: " + done.error() + hint);
  }
  conn.transport = std::move(tls);
  return Status::success();
}

std::string strictServerHint(EncryptMode mode, std::string_view answer, FailureKind failure) {
  if (mode == EncryptMode::Strict) return {};
  if (looksLikeTls(answer)) {
    return " (the server answered with TLS: it expects strict encryption, TDS 8.0, where TLS comes first; "
           "TDSJSON_ENCRYPT=strict connects to it)";
  }
  // Any byte received before the close rules this hint out, since the server did begin an answer.
  if (mode != EncryptMode::Default && failure == FailureKind::EndOfStream && answer.empty()) {
    return " (the server closed the connection without answering PRELOGIN, as a server that expects strict "
           "encryption, TDS 8.0, does; TDSJSON_ENCRYPT=strict connects to it)";
  }
  return {};
}

}  // namespace sqlserver
