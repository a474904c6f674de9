// TDS packet framing constants (MS-TDS 2.2.3).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sqlserver {

// Message types the client sends or expects.
inline constexpr uint8_t kPacketSqlBatch = 0x01;
inline constexpr uint8_t kPacketReply = 0x04;  // tabular result: every server response
inline constexpr uint8_t kPacketAttention = 0x06;
inline constexpr uint8_t kPacketLogin7 = 0x10;
inline constexpr uint8_t kPacketSspi = 0x11;
inline constexpr uint8_t kPacketPrelogin = 0x12;

// Packet status bits.
inline constexpr uint8_t kStatusNormal = 0x00;
inline constexpr uint8_t kStatusEndOfMessage = 0x01;
inline constexpr uint8_t kStatusResetConnection = 0x08;  // never set by this client

// Header: type (1), status (1), length (2, big-endian, header included),
// SPID (2), packet id (1), window (1).
inline constexpr size_t kPacketHeaderSize = 8;
inline constexpr size_t kHeaderTypeOffset = 0;
inline constexpr size_t kHeaderStatusOffset = 1;
inline constexpr size_t kHeaderLengthOffset = 2;
inline constexpr size_t kHeaderSpidOffset = 4;
inline constexpr size_t kHeaderPacketIdOffset = 6;
inline constexpr size_t kHeaderWindowOffset = 7;

// The size the client asks for in LOGIN7, and the size in force until the
// server's packet-size ENVCHANGE says otherwise.
inline constexpr uint32_t kDefaultPacketSize = 4096;
// Both packet buffers are this large; a server may not announce more.
inline constexpr uint32_t kMaxPacketSize = 65536;
// MS-TDS's lower bound for a negotiated packet size. Smaller sizes would leave
// outgoing packets with (almost) no room for data.
inline constexpr uint32_t kMinPacketSize = 512;
// The length field has 16 bits, so no packet on the wire is longer than this.
inline constexpr uint32_t kMaxWirePacketLength = 65535;

}  // namespace sqlserver
