// One connection to a server: the stream it runs on and the state that the
// server's responses change (ENVCHANGE, COLMETADATA).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sqlserver/values/column_type.h"
#include "sqlserver/wire/packet.h"
#include "sqlserver/net/transport.h"

namespace sqlserver {

// One result column as COLMETADATA describes it.
struct Column {
  std::string name;  // UTF-8; empty for an unnamed expression
  uint32_t userType = 0;
  uint16_t flags = 0;
  ColumnTypeInfo type;
};

// Where a routing ENVCHANGE (type 20) sends the client next.
struct RoutingTarget {
  std::string server;
  uint16_t port = 0;
  bool present() const { return !server.empty(); }
};

// Bytes received but not yet consumed. The packet reader reads ahead as far as
// the socket offers, so this survives from one message to the next.
struct IncomingBuffer {
  std::unique_ptr<uint8_t[]> bytes = std::make_unique<uint8_t[]>(kMaxPacketSize);
  size_t start = 0;  // first unconsumed byte
  size_t end = 0;    // one past the last received byte
  bool inMessage = false;  // the packet read last was not its message's last
};

// What the server said when it accepted the login (LOGINACK); kept, not
// compared with anything.
struct LoginAck {
  uint8_t interfaceType = 0;
  uint32_t tdsVersion = 0;  // as sent, big-endian on the wire: 0x74000004 for TDS 7.4
  std::string programName;  // UTF-8
  uint32_t programVersion = 0;  // major, minor, build high, build low as sent
};

struct Connection {
  // The stream packets travel on now: TCP, or TLS layered over it. Replace it
  // only between messages: bytes already read ahead belong to the old stream.
  std::unique_ptr<Transport> transport;

  // Cuts outgoing messages and bounds incoming packets; a packet-size
  // ENVCHANGE replaces it (kMinPacketSize..kMaxPacketSize).
  uint32_t packetSize = kDefaultPacketSize;
  // Allocated once here and reused for every message.
  std::unique_ptr<uint8_t[]> outgoing = std::make_unique<uint8_t[]>(kMaxPacketSize);
  IncomingBuffer incoming;

  std::string database;          // ENVCHANGE 1
  std::string mirroringPartner;  // ENVCHANGE 13
  // ENVCHANGE 8 sets it, 9 and 10 zero it; every SQLBatch carries it.
  std::array<uint8_t, 8> transactionDescriptor{};
  RoutingTarget routing;  // ENVCHANGE 20

  LoginAck loginAck;

  // The columns of the latest COLMETADATA; rows are read against them.
  std::vector<Column> columns;
};

}  // namespace sqlserver
