// TDS packet framing for tests and fuzz targets: message data cut into
// packets, headers written out byte by byte rather than by the client's own
// packet writer, so that the writer and the reader are checked against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sqlserver/wire/packet.h"

namespace sqlserver::testing {

// A header declaring `length` bytes in all, header included, whatever follows
// it: a test can declare a length that the stream does not hold.
inline std::string& appendPacketHeader(std::string& out, uint8_t type, uint8_t status, size_t length,
                                       uint8_t id = 1) {
  const char header[kPacketHeaderSize] = {static_cast<char>(type), static_cast<char>(status),
                                          static_cast<char>(length >> 8), static_cast<char>(length & 0xFF),
                                          0, 0, static_cast<char>(id), 0};
  return out.append(header, kPacketHeaderSize);
}

inline std::string packetHeader(uint8_t type, uint8_t status, size_t length, uint8_t id = 1) {
  std::string out;
  return appendPacketHeader(out, type, status, length, id);
}

// One packet: header and data. Status 0x01 ends the message.
inline std::string packet(uint8_t type, uint8_t status, std::string_view data, uint8_t id = 1) {
  std::string out;
  out.reserve(kPacketHeaderSize + data.size());
  return appendPacketHeader(out, type, status, kPacketHeaderSize + data.size(), id).append(data);
}

// A whole message cut into packets carrying at most `perPacket` (at least 1)
// data bytes each; an empty message is one packet without data.
inline std::string message(uint8_t type, std::string_view data, size_t perPacket = 4088) {
  const size_t count = data.empty() ? 1 : (data.size() + perPacket - 1) / perPacket;
  std::string out;
  out.reserve(count * kPacketHeaderSize + data.size());
  uint8_t id = 1;
  do {
    std::string_view part = data.substr(0, perPacket);
    data.remove_prefix(part.size());
    const uint8_t status = data.empty() ? kStatusEndOfMessage : kStatusNormal;
    appendPacketHeader(out, type, status, kPacketHeaderSize + part.size(), id++).append(part);
  } while (!data.empty());
  return out;
}

inline std::string reply(std::string_view tokens, size_t perPacket = 4088) {
  return message(kPacketReply, tokens, perPacket);
}

}  // namespace sqlserver::testing
