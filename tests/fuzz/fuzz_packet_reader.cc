// Packet framing: the raw stream of TDS packets, headers included, as the
// packet reader takes it from a socket. Lengths under the header size or over
// the packet size, any type and status byte, messages left unfinished and
// reads cut at any byte, interrupted by a stop request or failing.
//
// Input: 1 byte choosing the packet size, 1 byte n, n bytes of read script
// (see FakeTransport::script), 1 byte m, m operation bytes, then the stream.
#include <string>

#include "sqlserver/wire/packet_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kPacketSizes[] = {sqlserver::kMinPacketSize, sqlserver::kDefaultPacketSize, 8000,
                                     sqlserver::kMaxPacketSize};

bool knownFailure(const std::string& text) {
  return text == sqlserver::kEndOfData || text == sqlserver::kUnexpectedEof || text == sqlserver::kPacketTooLong ||
         text == sqlserver::kPacketTooShort || text == sqlserver::kReadInterrupted ||
         text.find("i/o timeout") != std::string::npos || text.find("connection reset") != std::string::npos ||
         text.rfind("message longer than ", 0) == 0;
}

// One operation on the current message; false when the reader failed.
bool operate(sqlserver::PacketReader& in, uint8_t op) {
  switch (op % 4) {
    case 0: {  // a few bytes, one at a time
      uint8_t b;
      for (int k = 0; k <= op / 4; ++k) {
        if (!in.u8(b)) return false;
      }
      return true;
    }
    case 1: {  // the rest of the message under a bound
      std::string data;
      const size_t limit = static_cast<size_t>(op / 4) * 97;
      sqlserver::Status read = in.readMessageData(data, limit);
      FUZZ_CHECK(data.size() <= limit);
      if (!read) FUZZ_CHECK(knownFailure(read.error()));
      if (read) FUZZ_CHECK(in.messageConsumed());
      return read.ok();
    }
    case 2: {  // the rest of the message, keeping its tail
      std::string tail;
      const size_t keep = op / 4;
      sqlserver::Status skipped = in.skipMessage(tail, keep);
      FUZZ_CHECK(tail.size() <= keep);
      if (!skipped) FUZZ_CHECK(knownFailure(skipped.error()));
      if (skipped) FUZZ_CHECK(in.messageConsumed());
      return skipped.ok();
    }
    default: {  // a view across packets
      std::string_view view;
      const size_t n = op / 4;
      if (!in.take(n, view)) return false;
      FUZZ_CHECK(view.size() == n);
      return true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t packetSize = kPacketSizes[input.byte() % std::size(kPacketSizes)];
  const std::string_view script = input.take(input.byte());
  const std::string_view ops = input.take(input.byte());
  sqlserver::Connection& conn = fuzz::freshConnection(fuzz::serverSide(std::string(input.rest()), SIZE_MAX, script));
  conn.packetSize = packetSize;

  size_t next = 0;
  // A message per round: the rest of an earlier one is dropped on the way.
  for (int round = 0; round < 64; ++round) {
    sqlserver::PacketReader in(conn);
    sqlserver::Status begun = in.beginMessage();
    if (!begun) {
      FUZZ_CHECK(knownFailure(begun.error()));
      FUZZ_CHECK(in.interrupted() == (begun.kind() == sqlserver::FailureKind::StopRequested));
      if (in.interrupted()) continue;  // the stream is intact: try again
      break;
    }
    // Every packet read was within the bounds.
    FUZZ_CHECK(conn.incoming.start <= conn.incoming.end && conn.incoming.end <= sqlserver::kMaxPacketSize);
    while (next < ops.size()) {
      if (!operate(in, static_cast<uint8_t>(ops[next++]))) {
        FUZZ_CHECK(in.error().empty() || knownFailure(in.error()));
        break;
      }
    }
  }
  return 0;
}
