#include "sqlserver/wire/packet_writer.h"

#include <algorithm>
#include <cstring>

namespace sqlserver {

PacketWriter::PacketWriter(Connection& conn) : conn_(conn), other_(nullptr) {}

PacketWriter::PacketWriter(Connection& conn, Transport& transport)
    : conn_(conn), other_(&transport) {}

void PacketWriter::begin(uint8_t type) {
  type_ = type;
  packetId_ = 1;
  // The length field has 16 bits, so a negotiated 65536 still cuts at 65535;
  // the lower bound keeps room for data in every packet.
  limit_ = std::clamp<size_t>(conn_.packetSize, kMinPacketSize, kMaxWirePacketLength);
  filled_ = kPacketHeaderSize;
}

Status PacketWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A full packet goes out only once more data follows, so that the last
    // packet of a message is always the one finish() marks.
    if (filled_ == limit_) {
      if (Status sent = sendPacket(kStatusNormal); !sent) return sent;
    }
    size_t part = std::min(bytes.size(), limit_ - filled_);
    std::memcpy(conn_.outgoing.get() + filled_, bytes.data(), part);
    filled_ += part;
    bytes.remove_prefix(part);
  }
  return Status::success();
}

Status PacketWriter::finish() { return sendPacket(kStatusEndOfMessage); }

Status PacketWriter::sendPacket(uint8_t status) {
  uint8_t* packet = conn_.outgoing.get();
  packet[kHeaderTypeOffset] = type_;
  packet[kHeaderStatusOffset] = status;
  packet[kHeaderLengthOffset] = static_cast<uint8_t>(filled_ >> 8);
  packet[kHeaderLengthOffset + 1] = static_cast<uint8_t>(filled_);
  packet[kHeaderSpidOffset] = 0;
  packet[kHeaderSpidOffset + 1] = 0;
  packet[kHeaderPacketIdOffset] = packetId_++;  // wraps from 255 to 0
  packet[kHeaderWindowOffset] = 0;
  size_t length = filled_;
  filled_ = kPacketHeaderSize;
  return transport().writeAll(std::string_view(reinterpret_cast<const char*>(packet), length));
}

Status sendAttention(Connection& conn) {
  PacketWriter out(conn);
  out.begin(kPacketAttention);
  return out.finish();
}

}  // namespace sqlserver
