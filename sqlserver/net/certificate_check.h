// Checking the server's certificate: the chain against the trusted
// certificates, the name against the host the user asked for, and a refusal
// told in the user's words (untrusted issuer, self-signed, name mismatch with
// both names, expired).
#pragma once

#include <string>

#include "sqlserver/base/result.h"
#include "sqlserver/net/tls_transport.h"

namespace sqlserver {

// Makes the handshake on `ssl` verify the chain against `trustFile` (PEM) or,
// when it is empty, the system's trust store, and the name against
// `serverName`. A refusal's reason lands in `refusal`, which must outlive the
// handshake. Fails when the trusted certificates cannot be loaded.
Status requireVerifiedCertificate(SSL_CTX* ctx, SSL* ssl, const std::string& serverName,
                                  const std::string& trustFile, CertificateRefusal& refusal);

// True for an IPv4 or IPv6 address literal.
bool isIpLiteral(const std::string& host);

}  // namespace sqlserver
