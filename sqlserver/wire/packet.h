// TDS packet framing constants (MS-TDS 2.2.3); the packet sizes are in
// limits.h with the wire layer's other bounds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sqlserver/wire/limits.h"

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

}  // namespace sqlserver
