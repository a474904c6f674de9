// Reads one incoming TDS message as a byte stream whose chunks are the data
// parts of its packets, straight from the connection's incoming buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sqlserver/values/byte_reader.h"
#include "sqlserver/wire/connection.h"
#include "sqlserver/base/result.h"
#include "sqlserver/net/transport.h"

namespace sqlserver {

// Failure texts, as callers see them.
// The message or the stream ended at a packet boundary (FailureKind::EndOfStream).
inline constexpr const char* kEndOfData = "EOF";
inline constexpr const char* kUnexpectedEof = "unexpected EOF";  // the stream ended inside a packet
inline constexpr const char* kPacketTooLong = "Invalid packet size, it is longer than buffer size";
inline constexpr const char* kPacketTooShort = "Invalid packet size, it is shorter than header size";

// Every packet's length is checked against the connection's current packet
// size as it arrives, so a packet-size ENVCHANGE inside a message applies to
// the packets after it. A packet whose status is not zero is the message's
// last; reading past it fails with "EOF". Socket failures carry the
// transport's text.
//
//   PacketReader in(conn);
//   if (Status s = in.beginMessage(); !s) return s;
//   if (in.messageType() != kPacketReply) ...
//   uint8_t token; if (!in.u8(token)) return in.failure();
class PacketReader : public ByteReader {
 public:
  // Reads from conn.transport, whichever stream it holds at the time.
  explicit PacketReader(Connection& conn);
  // Reads another stream through the connection's buffer (the TLS handshake
  // runs in PRELOGIN packets on the TCP stream beneath the TLS layer).
  PacketReader(Connection& conn, Transport& transport);

  // Reads the first packet of the next message, header and data; the rest of
  // any earlier message that was not read is dropped first.
  Status beginMessage();
  // The type byte of the current message's first packet.
  uint8_t messageType() const { return type_; }
  // True once the last packet of the current message has been read in full
  // (its data may still be unconsumed).
  bool lastPacketRead() const { return !conn_.incoming.inMessage; }
  // True when the whole message, data included, has been consumed.
  bool messageConsumed() const { return lastPacketRead() && buffered() == 0; }

  // Appends the rest of the current message's data to out. Fails with
  // "message longer than N bytes" when it would exceed limit.
  Status readMessageData(std::string& out, size_t limit);
  // Skips the rest of the current message, packet by packet, keeping in
  // `tail` only its last `keep` bytes (at most): memory stays bounded however
  // long the message is.
  Status skipMessage(std::string& tail, size_t keep);
  // The data of the packet after the current one, when the current one is
  // not the message's last and the next has already arrived whole, with a
  // length that reading it would accept; nothing is read from the stream.
  // The view is valid until the next read.
  bool peekNextPacket(std::string_view& data) const;
  // Makes that packet current once the current one's data is consumed; it
  // cannot fail after peekNextPacket answered true.
  bool moveToNextPacket() { return buffered() == 0 && nextChunk(); }
  // True when the last failed read was ended by a stop request
  // (readInterrupted()) rather than by the stream.
  bool interrupted() const { return interrupted_; }

 protected:
  bool nextChunk() override;

 private:
  Transport& transport() { return other_ ? *other_ : *conn_.transport; }
  bool readPacket();
  bool fill(size_t needed);
  void failWith(std::string text, FailureKind kind = FailureKind::Other);

  Connection& conn_;
  Transport* const other_;  // null: whatever conn.transport is at the time
  uint8_t type_ = 0;        // of the current message
  uint8_t packetType_ = 0;  // of the packet read last
  bool interrupted_ = false;
};

}  // namespace sqlserver
