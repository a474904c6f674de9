// TLS over the TDS stream (OpenSSL). TDS 7.x runs the handshake inside
// PRELOGIN messages: the client's handshake records are collected into one
// PRELOGIN message that goes out when TLS next wants to read, and each answer
// is a PRELOGIN message whose data feeds TLS. After the handshake, TLS records
// travel straight over TCP and carry whole TDS packets.
#pragma once

#include <memory>
#include <string>

#include "sqlserver/wire/connection.h"
#include "sqlserver/base/result.h"
#include "sqlserver/net/transport.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace sqlserver {

// Where the TLS layer's bytes go: the stream beneath, or PRELOGIN messages
// while the handshake runs.
struct TlsStream {
  Transport* below = nullptr;
  Connection* handshake = nullptr;  // set while records travel in PRELOGIN messages
  std::string pendingOut;           // handshake records for the next PRELOGIN message
  std::string in;                   // received bytes not yet handed to TLS
  size_t inPos = 0;
  std::string error;                // why the last read or write of the stream failed
};

class TlsTransport : public Transport {
 public:
  ~TlsTransport() override;
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  Status writeAll(std::string_view bytes) override;
  Result<size_t> readSome(uint8_t* into, size_t capacity) override;
  // Sends the closing alert, then closes the stream beneath.
  void close() override;
  // TLS reads and writes wait only on the stream beneath.
  void setDeadline(std::optional<Deadline> deadline) override {
    if (below_) below_->setDeadline(deadline);
  }

  // The stream beneath, for going on without TLS; no closing alert is sent.
  std::unique_ptr<Transport> releaseStream();

 private:
  friend Status startTls(Connection& conn, const std::string& serverName);
  TlsTransport() = default;
  Status handshake(Connection& conn, const std::string& serverName);
  std::string failureText(int rc);

  std::unique_ptr<Transport> below_;
  TlsStream stream_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool open_ = false;  // handshake done and the stream not yet closed
};

// Runs the handshake over conn.transport, then layers TLS over it:
// conn.transport becomes the TLS transport. The server's certificate is
// accepted without any check; `serverName` goes out as SNI unless it is an IP
// literal. Fails with "TLS Handshake failed: ...".
Status startTls(Connection& conn, const std::string& serverName);

// Goes back to the stream beneath TLS, without a closing alert (a server that
// answered ENCRYPT_OFF expects the clear after LOGIN7). Call only between
// messages: nothing may be read ahead.
void stopTls(Connection& conn);

}  // namespace sqlserver
