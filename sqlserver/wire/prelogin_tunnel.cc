/*
 * Carries a TLS handshake inside PRELOGIN packets, then passes TLS records straight through.
 * startTls() puts the tunnel between the connection's stream and the TLS layer, which drives it:
 * writes collect in out_, and the next read that finds in_ used up sends them and waits for the
 * answer. endHandshake() has to follow a successful handshake before any TDS packet is exchanged,
 * as it switches both directions over. stopTls() takes both layers off again.
 */
#include "sqlserver/wire/prelogin_tunnel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sqlserver/net/tls_transport.h"
#include "sqlserver/wire/limits.h"
#include "sqlserver/wire/packet.h"
#include "sqlserver/wire/packet_reader.h"
#include "sqlserver/wire/packet_writer.h"

namespace sqlserver {

PreloginTunnel::PreloginTunnel(Connection& conn, std::unique_ptr<Transport> below)
    : conn_(conn), below_(std::move(below)) {}

Status PreloginTunnel::sendHeldRecords() {
  if (out_.empty()) return Status::success();
  PacketWriter out(conn_, *below_);
  out.begin(kPacketPrelogin);
  Status sent = out.append(out_);
  if (sent) sent = out.finish();
  // Cleared on failure too, so records that may be partly sent never go out twice.
  out_.clear();
  if (!sent) return fail("Cannot send handshake packet: " + sent.error());
  return Status::success();
}

// The next PRELOGIN message's data into in_; empty messages are skipped.
Status PreloginTunnel::receiveRecords() {
  in_.clear();
  inPos_ = 0;
  while (in_.empty()) {
    PacketReader in(conn_, *below_);
    if (Status begun = in.beginMessage(); !begun) return fail("Cannot read handshake packet: " + begun.error());
    if (in.messageType() != kPacketPrelogin)
      return fail("unexpected packet " + std::to_string(in.messageType()) + ", expecting prelogin");
    if (Status read = in.readMessageData(in_, kMaxHandshakeMessage); !read)
      return fail("Cannot read handshake packet: " + read.error());
  }
  return Status::success();
}

Status PreloginTunnel::endHandshake() {
  if (Status sent = sendHeldRecords(); !sent) return sent;
  handshaking_ = false;
  IncomingBuffer& ahead = conn_.incoming;
  // Unread bytes stay ahead of those appended below, which keeps the stream in order: with 100
  // bytes in in_ and inPos_ at 60, the last 40 stay, and 25 read ahead make 65 to hand on.
  in_.erase(0, inPos_);
  inPos_ = 0;
  in_.append(reinterpret_cast<const char*>(ahead.bytes.get() + ahead.start), ahead.end - ahead.start);
  // These bytes now belong to in_; left here, they would be taken for packet data although they
  // are raw TLS records.
  ahead.start = ahead.end = 0;
  ahead.inMessage = false;
  return Status::success();
}

Status PreloginTunnel::writeAll(std::string_view bytes) {
  if (!handshaking_) return below_->writeAll(bytes);
  out_.append(bytes);
  return Status::success();
}

Result<size_t> PreloginTunnel::readSome(uint8_t* into, size_t capacity) {
  // Bytes in in_ go first even after the handshake, since endHandshake() may have put TLS records
  // there.
  if (inPos_ == in_.size()) {
    if (!handshaking_) return below_->readSome(into, capacity);
    Status got = sendHeldRecords();
    if (got) got = receiveRecords();
    if (!got) return got.failure();
  }
  const size_t n = std::min(in_.size() - inPos_, capacity);
  std::memcpy(into, in_.data() + inPos_, n);
  inPos_ += n;
  return n;
}

void PreloginTunnel::close() {
  if (below_) below_->close();
}

void PreloginTunnel::setWaitLimits(const WaitLimits& limits) {
  if (below_) below_->setWaitLimits(limits);
}

std::unique_ptr<Transport> PreloginTunnel::releaseStream() {
  out_.clear();
  in_.clear();
  inPos_ = 0;
  return std::move(below_);
}

Status startTls(Connection& conn, const std::string& serverName, const TlsPolicy& policy) {
  auto tunnel = std::make_unique<PreloginTunnel>(conn, std::move(conn.transport));
  PreloginTunnel& framing = *tunnel;
  auto tls = std::make_unique<TlsTransport>(std::move(tunnel));
  Status done = tls->handshake(serverName, policy);
  if (done) done = framing.endHandshake();
  if (!done) {
    // Has to run before tls goes out of scope, because the tunnel and the stream it holds would go
    // with it.
    conn.transport = framing.releaseStream();
    return fail("TLS Handshake failed: " + done.error());
  }
  conn.transport = std::move(tls);
  return Status::success();
}

void stopTls(Connection& conn) {
  if (!conn.transport) return;
  std::unique_ptr<Transport> tunnel = conn.transport->releaseStream();
  if (!tunnel) return;
  conn.transport = tunnel->releaseStream();
}

}  // namespace sqlserver
