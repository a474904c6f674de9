// TLS the way TDS 7.x runs it: the handshake travels inside PRELOGIN
// messages, then TLS records go straight over the stream and carry whole TDS
// packets. The TLS layer itself is a plain byte layer; the framing of its
// handshake is the PreloginTunnel beneath it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sqlserver/base/result.h"
#include "sqlserver/net/tls_transport.h"
#include "sqlserver/net/transport.h"
#include "sqlserver/wire/connection.h"

namespace sqlserver {

// The stream beneath TLS. While the handshake runs, the records TLS writes are
// held and go out as one PRELOGIN message when TLS next wants to read, and each
// answer is a PRELOGIN message whose data is what TLS reads. After
// endHandshake() bytes pass straight through.
//
//   auto tunnel = std::make_unique<PreloginTunnel>(conn, std::move(conn.transport));
//   PreloginTunnel& framing = *tunnel;
//   TlsTransport tls(std::move(tunnel));
//   if (Status s = tls.handshake(host); !s) ...
//   if (Status s = framing.endHandshake(); !s) ...
class PreloginTunnel : public Transport {
 public:
  // Packets are cut and read with the connection's buffers and packet size.
  PreloginTunnel(Connection& conn, std::unique_ptr<Transport> below);

  // Sends the records still held (TLS 1.3 ends with the client's Finished,
  // still inside PRELOGIN) and takes over whatever the packet reader read
  // beyond the last PRELOGIN message: TLS records on the bare stream.
  Status endHandshake();

  Status writeAll(std::string_view bytes) override;
  Result<size_t> readSome(uint8_t* into, size_t capacity) override;
  void close() override;
  // The stream beneath does the waiting.
  void setWaitLimits(const WaitLimits& limits) override;
  // The stream beneath; bytes held or read ahead are dropped.
  std::unique_ptr<Transport> releaseStream() override;

 private:
  Status sendHeldRecords();
  Status receiveRecords();

  Connection& conn_;
  std::unique_ptr<Transport> below_;
  bool handshaking_ = true;
  std::string out_;  // handshake records for the next PRELOGIN message
  std::string in_;   // received bytes not yet handed on
  size_t inPos_ = 0;
};

// Runs the TLS handshake in PRELOGIN messages over conn.transport, then
// layers TLS over it: conn.transport becomes the TLS layer. Fails with
// "TLS Handshake failed: ...", and leaves conn.transport as it was.
Status startTls(Connection& conn, const std::string& serverName, const TlsPolicy& policy = {});

// Goes back to the stream beneath TLS, without a closing alert (a server that
// answered ENCRYPT_OFF expects the clear after LOGIN7). Call only between
// messages: nothing may be read ahead. Without TLS it does nothing.
void stopTls(Connection& conn);

}  // namespace sqlserver
