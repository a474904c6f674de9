// An in-memory Transport for client tests: scripted input, captured output.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlserver/net/deadline.h"
#include "sqlserver/net/transport.h"
#include "sqlserver/wire/packet.h"

namespace sqlserver::testing {

class FakeTransport : public Transport {
 public:
  explicit FakeTransport(std::string input = {}) : input(std::move(input)) {}

  Status writeAll(std::string_view bytes) override {
    if (writeError) return fail(*writeError);
    writes.emplace_back(bytes);
    return Status::success();
  }

  Result<size_t> readSome(uint8_t* into, size_t capacity) override {
    ++reads;
    if (pos == input.size()) {
      if (silentAtEnd) {
        // A real read would wait here until the deadline, or for ever.
        if (deadline) return fail("read tcp fake: i/o timeout");
        waitedForever = true;
        return fail("read without a deadline on a silent peer");
      }
      if (readError) return fail(*readError);
      return size_t{0};  // closed by the peer
    }
    if (pos == interruptAt) {
      interruptAt = SIZE_MAX;
      return readInterrupted();
    }
    size_t n = std::min({capacity, input.size() - pos, maxRead, interruptAt - pos});
    std::memcpy(into, input.data() + pos, n);
    pos += n;
    return n;
  }

  void close() override { closed = true; }
  void setWaitLimits(const WaitLimits& limits) override {
    deadline = limits.deadline;
    if (limits.deadline) deadlinesSet.push_back(*limits.deadline);
  }

  // What the client has written, all writes joined.
  std::string written() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }

  std::string input;
  size_t pos = 0;
  size_t maxRead = SIZE_MAX;  // 1 delivers the input one byte per read
  size_t interruptAt = SIZE_MAX;  // the read at this offset fails once, as a stop request does
  std::optional<std::string> readError;   // instead of end-of-stream once input runs out
  std::optional<std::string> writeError;  // every write fails with it
  std::vector<std::string> writes;
  size_t reads = 0;
  bool closed = false;
  // Once the input runs out the peer neither sends nor closes.
  bool silentAtEnd = false;
  bool waitedForever = false;  // a read came to the silent end without a deadline
  std::optional<Deadline> deadline;
  std::vector<Deadline> deadlinesSet;
};

// One packet: header and data. Status 0x01 ends the message.
inline std::string packet(uint8_t type, uint8_t status, std::string_view data, uint8_t id = 1) {
  size_t length = kPacketHeaderSize + data.size();
  std::string p = {static_cast<char>(type), static_cast<char>(status),
                   static_cast<char>(length >> 8), static_cast<char>(length & 0xFF),
                   0, 0, static_cast<char>(id), 0};
  return p.append(data);
}

// A whole message cut into packets carrying at most `perPacket` data bytes.
inline std::string message(uint8_t type, std::string_view data, size_t perPacket = 4088) {
  std::string out;
  uint8_t id = 1;
  do {
    std::string_view part = data.substr(0, perPacket);
    data.remove_prefix(part.size());
    out += packet(type, data.empty() ? kStatusEndOfMessage : kStatusNormal, part, id++);
  } while (!data.empty());
  return out;
}

inline std::string reply(std::string_view tokens, size_t perPacket = 4088) {
  return message(kPacketReply, tokens, perPacket);
}

}  // namespace sqlserver::testing
