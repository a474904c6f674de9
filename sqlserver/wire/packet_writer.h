// Cuts one outgoing message into TDS packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sqlserver/wire/connection.h"
#include "sqlserver/base/result.h"
#include "sqlserver/net/transport.h"

namespace sqlserver {

// Packets are built in the connection's outgoing buffer and cut at the
// connection's packet size (taken at begin()). A packet is sent as soon as it is
// full and more data follows, with status 0x00; finish() sends the last one with
// status 0x01. Packet ids run 1, 2, ... 255, 0, 1 within a message; SPID and
// window are 0. Failures carry the transport's text.
//
//   PacketWriter out(conn);
//   out.begin(kPacketSqlBatch);
//   if (Status s = out.append(bytes); !s) return s;
//   return out.finish();
class PacketWriter {
 public:
  // Writes to conn.transport, whichever stream it holds at the time.
  explicit PacketWriter(Connection& conn);
  // Writes to another stream with the connection's buffer and packet size:
  // TLS handshake records travel in PRELOGIN packets on the TCP stream beneath.
  PacketWriter(Connection& conn, Transport& transport);

  // Starts a message of the given type; discards any unfinished one.
  void begin(uint8_t type);
  Status append(std::string_view bytes);
  // Sends the last packet, even when it holds no data.
  Status finish();

 private:
  Transport& transport() { return other_ ? *other_ : *conn_.transport; }
  Status sendPacket(uint8_t status);

  Connection& conn_;
  Transport* const other_;  // null: whatever conn.transport is at the time
  uint8_t type_ = 0;
  uint8_t packetId_ = 1;
  size_t limit_ = kDefaultPacketSize;  // bytes per packet, header included
  size_t filled_ = kPacketHeaderSize;  // bytes of the current packet, header included
};

// ATTENTION: one packet of type 0x06, no data, status 0x01.
Status sendAttention(Connection& conn);

}  // namespace sqlserver
