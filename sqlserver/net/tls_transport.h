// TLS (OpenSSL) as a byte layer over another stream. It knows nothing of what
// carries its records: the caller picks the stream beneath, which may frame
// the handshake in messages of its own.
//
//   TlsTransport tls(std::move(tcp));
//   if (Status s = tls.handshake("db1.example"); !s) return s;
//   tls.writeAll(request);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sqlserver/base/result.h"
#include "sqlserver/net/transport.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace sqlserver {

// What the handshake asks of the server. The default is what TDS has always
// meant by encryption: TLS 1.2 at most, any certificate accepted.
struct TlsPolicy {
  // The chain must lead to a trusted certificate and the server's certificate
  // must name the server: a host name among its DNS names (or its common
  // name), an IP literal among its IP addresses.
  bool verify = false;
  // With verify: a PEM file of trusted certificates in place of the system's.
  std::string trustFile;
  // Offered by ALPN when not empty.
  std::string alpn;
  // TLS 1.3 too. Only where the handshake runs on the bare stream: inside
  // PRELOGIN a 1.3 server's last flight would arrive after the framing ended.
  bool allowTls13 = false;
};

// Why a certificate was refused, in the words the failure text uses; filled
// by the verification as it fails.
struct CertificateRefusal {
  std::string reason;
};

// Where OpenSSL's bytes go, and why the last read or write of them failed.
struct TlsStream {
  Transport* below = nullptr;
  std::optional<Failure> error;
};

class TlsTransport : public Transport {
 public:
  explicit TlsTransport(std::unique_ptr<Transport> below);
  ~TlsTransport() override;
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  // Runs the client's handshake over the stream beneath. `serverName` goes
  // out as SNI unless it is an IP literal, and is what a verified certificate
  // must name. Fails with OpenSSL's text or the stream's, or says why the
  // certificate was refused.
  Status handshake(const std::string& serverName, const TlsPolicy& policy = {});

  // After a failed write every later one fails the same way: the stream
  // cannot carry more than what the failure left of it.
  Status writeAll(std::string_view bytes) override;
  Result<size_t> readSome(uint8_t* into, size_t capacity) override;
  // Sends the closing alert, then closes the stream beneath.
  void close() override;
  // The stream beneath does the waiting, for reads and writes alike.
  void setWaitLimits(const WaitLimits& limits) override;
  // The stream beneath; no closing alert is sent.
  std::unique_ptr<Transport> releaseStream() override;

 private:
  Failure failureOf(int rc);
  Status configure(const std::string& serverName, const TlsPolicy& policy);

  std::unique_ptr<Transport> below_;
  TlsStream stream_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool open_ = false;  // handshake done and the stream not yet closed
  std::optional<Failure> writeFailure_;
  CertificateRefusal refusal_;
};

}  // namespace sqlserver
