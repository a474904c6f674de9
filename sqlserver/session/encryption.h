// What the user asked of encryption, and what follows from it: the PRELOGIN
// request, which server answers are acceptable, and how TLS is set up.
//
//   default  PRELOGIN says ENCRYPT_OFF; the server's answer decides (none,
//            LOGIN7 alone, or everything), and any certificate is accepted.
//   require  PRELOGIN says ENCRYPT_ON; a server that would leave anything in
//            the clear is refused before LOGIN7; any certificate is accepted.
//   verify   require, and the certificate must be trusted and name the host.
//   strict   TDS 8.0: TLS on the bare TCP stream first (ALPN tds/8.0, TLS 1.2
//            or 1.3, verified), then PRELOGIN and everything else inside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sqlserver/base/result.h"
#include "sqlserver/net/tls_transport.h"
#include "sqlserver/wire/connection.h"

namespace sqlserver {

enum class EncryptMode { Default, Require, Verify, Strict };

// The "encrypt" setting: empty for the default, or require, verify, strict.
Result<EncryptMode> parseEncryptMode(std::string_view text);

// The ENCRYPTION value PRELOGIN sends.
uint8_t preloginEncryptionRequest(EncryptMode mode);

// What the TLS handshake asks of the server; `trustFile` names the trusted
// certificates (PEM) in place of the system's.
TlsPolicy tlsPolicyFor(EncryptMode mode, const std::string& trustFile);

// Under require and verify only ENCRYPT_ON and ENCRYPT_REQ are accepted: any
// other answer would leave the login or the session in the clear, so the
// attempt ends before LOGIN7 ("TLS Handshake failed: ..."). Other modes
// accept every answer.
Status checkServerEncryption(EncryptMode mode, uint8_t serverEncryption);

// Strict: the handshake on the bare stream before PRELOGIN; conn.transport
// becomes the TLS layer. Fails with "TLS Handshake failed: ...".
Status startTlsFirst(Connection& conn, const std::string& serverName, const TlsPolicy& policy);

// A server set to strict encryption answers a PRELOGIN sent in the clear with
// TLS, or closes the connection without a word. The text added to the
// failure of a PRELOGIN exchange when the answer's first bytes (`answer`:
// what was received, or the packet type alone) look like a TLS record, or,
// under require and verify, when the server closed without answering;
// empty otherwise (the default's "EOF" stays as it always was).
std::string strictServerHint(EncryptMode mode, std::string_view answer, FailureKind failure);

}  // namespace sqlserver
