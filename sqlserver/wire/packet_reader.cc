/*
 * Turns the packets of a TDS message into a run of data chunks without copying them out of the
 * connection's incoming buffer. beginMessage must come first; after it, nextChunk supplies further
 * packets through readPacket, which checks each header and points cur_ and end_ at the data. fill
 * is the one place that reads from the transport or moves buffered bytes. Since the buffer and its
 * inMessage flag live in the Connection, a new reader can pick up where an earlier one stopped.
 */
#include "sqlserver/wire/packet_reader.h"

#include <cstring>

namespace sqlserver {

namespace {

// The length a packet's header states, the header included (big-endian).
size_t statedLength(const uint8_t* header) {
  // Bytes 0x01 0x2C give 256 + 44 = 300.
  return (size_t{header[kHeaderLengthOffset]} << 8) | header[kHeaderLengthOffset + 1];
}

}  // namespace

PacketReader::PacketReader(Connection& conn) : conn_(conn), other_(nullptr) {}

PacketReader::PacketReader(Connection& conn, Transport& transport)
    : conn_(conn), other_(&transport) {}

Status PacketReader::beginMessage() {
  // Packets left over from an earlier message that was not read to its end.
  while (conn_.incoming.inMessage) {
    if (!readPacket()) return failure();
  }
  // Clears the old chunk so that a failed read leaves no stale data looking unconsumed.
  cur_ = end_ = nullptr;
  if (!readPacket()) return failure();
  type_ = packetType_;
  return Status::success();
}

Status PacketReader::readMessageData(std::string& out, size_t limit) {
  size_t taken = 0;
  for (;;) {
    size_t n = buffered();
    // taken never exceeds limit, so the subtraction cannot wrap. With a limit of 10 and packets of
    // 6 and 5 bytes, the second fails as 5 > 4, and out keeps the first 6.
    if (n > limit - taken) return fail("message longer than " + std::to_string(limit) + " bytes");
    out.append(reinterpret_cast<const char*>(cur_), n);
    taken += n;
    cur_ = end_;
    if (!conn_.incoming.inMessage) return Status::success();
    if (!readPacket()) return failure();
  }
}

Status PacketReader::skipMessage(std::string& tail, size_t keep) {
  for (;;) {
    const size_t n = buffered();
    if (n >= keep) {
      tail.assign(reinterpret_cast<const char*>(end_ - keep), keep);
    } else {
      // A short packet extends what earlier ones left. With keep 4, "abc" followed by "de" becomes
      // "abcde" and is trimmed to "bcde".
      tail.append(reinterpret_cast<const char*>(cur_), n);
      if (tail.size() > keep) tail.erase(0, tail.size() - keep);
    }
    cur_ = end_;
    if (!conn_.incoming.inMessage) return Status::success();
    if (!readPacket()) return failure();
  }
}

bool PacketReader::nextChunk() {
  // Stops at the message's end instead of reading on, which would take the next message's packet
  // or wait for one.
  if (!conn_.incoming.inMessage) {
    failWith(kEndOfData, FailureKind::EndOfStream);
    return false;
  }
  return readPacket();
}

bool PacketReader::peekNextPacket(std::string_view& data) const {
  const IncomingBuffer& in = conn_.incoming;
  if (!in.inMessage || in.end - in.start < kPacketHeaderSize) return false;
  const uint8_t* header = in.bytes.get() + in.start;
  const size_t length = statedLength(header);
  // The checks readPacket makes, so that moving to it cannot fail.
  if (length > conn_.packetSize || length < kPacketHeaderSize || in.end - in.start < length) return false;
  data = std::string_view(reinterpret_cast<const char*>(header + kPacketHeaderSize), length - kPacketHeaderSize);
  return true;
}

bool PacketReader::readPacket() {
  IncomingBuffer& in = conn_.incoming;
  // The header must arrive before the length is known. Both length checks come before the second
  // fill, so an invalid length is never waited for.
  if (!fill(kPacketHeaderSize)) return false;
  const uint8_t* header = in.bytes.get() + in.start;
  const size_t length = statedLength(header);
  if (length > conn_.packetSize) {
    failWith(kPacketTooLong);
    return false;
  }
  if (length < kPacketHeaderSize) {
    failWith(kPacketTooShort);
    return false;
  }
  if (!fill(length)) return false;
  header = in.bytes.get() + in.start;  // fill may have moved the bytes
  packetType_ = header[kHeaderTypeOffset];
  in.inMessage = header[kHeaderStatusOffset] == 0;
  cur_ = header + kPacketHeaderSize;
  end_ = header + length;
  // The packet counts as consumed here although cur_ still points into it. Its bytes stay in place
  // until a later fill moves or overwrites them.
  in.start += length;
  return true;
}

// Makes `needed` bytes available from in.start on, reading as far ahead as the
// stream offers. needed never exceeds the buffer: a packet is at most 65535.
bool PacketReader::fill(size_t needed) {
  IncomingBuffer& in = conn_.incoming;
  interrupted_ = false;
  if (in.end - in.start >= needed) return true;
  // Compacts only when the packet cannot fit behind in.start. With start 65000, end 65100 and 4096
  // needed, just 536 bytes remain, so the 100 unread bytes move to the front. This also guarantees
  // that readSome below always has room.
  if (kMaxPacketSize - in.start < needed) {
    std::memmove(in.bytes.get(), in.bytes.get() + in.start, in.end - in.start);
    in.end -= in.start;
    in.start = 0;
  }
  while (in.end - in.start < needed) {
    Result<size_t> got = transport().readSome(in.bytes.get() + in.end, kMaxPacketSize - in.end);
    if (!got) {
      failWith(got.error(), got.kind());
      interrupted_ = got.kind() == FailureKind::StopRequested;
      return false;
    }
    if (*got == 0) {
      // With nothing unread, the stream ended between packets; otherwise part of a packet is lost.
      // A header awaiting its data is still unread, so that case counts as unexpected.
      if (in.end == in.start)
        failWith(kEndOfData, FailureKind::EndOfStream);
      else
        failWith(kUnexpectedEof);
      return false;
    }
    in.end += *got;
  }
  return true;
}

void PacketReader::failWith(std::string text, FailureKind kind) {
  error_ = std::move(text);
  errorKind_ = kind;
}

}  // namespace sqlserver
