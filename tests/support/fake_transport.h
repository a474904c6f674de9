// An in-memory Transport for client tests and fuzz targets: scripted input,
// captured output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlserver/net/deadline.h"
#include "sqlserver/net/transport.h"

namespace sqlserver::testing {

class FakeTransport : public Transport {
 public:
  // What a byte of `script` makes of its read; any other byte b lets the read
  // take at most b + 1 bytes.
  static constexpr uint8_t kScriptStop = 0xFF;     // a stop request ends it, if the limits can wake it
  static constexpr uint8_t kScriptTimeout = 0xFE;  // the deadline has passed
  static constexpr uint8_t kScriptReset = 0xFD;    // the peer resets the connection

  explicit FakeTransport(std::string input = {}) : input(std::move(input)) {}

  Status writeAll(std::string_view bytes) override {
    if (writeError) return fail(*writeError);
    writes.emplace_back(bytes.substr(0, keepWritten - std::min(keepWritten, kept_)));
    kept_ += writes.back().size();
    return Status::success();
  }

  Result<size_t> readSome(uint8_t* into, size_t capacity) override {
    ++reads;
    size_t limit = maxRead;
    if (step < script.size()) {
      const auto b = static_cast<uint8_t>(script[step++]);
      // Without a wake descriptor nothing can end the wait: the read goes on.
      if (b == kScriptStop && wakeable) return readInterrupted();
      if (b == kScriptTimeout) return fail("read tcp 127.0.0.1:1433: i/o timeout");
      if (b == kScriptReset) return fail("read tcp 127.0.0.1:1433: connection reset by peer");
      limit = std::min(limit, size_t{b} + 1);
    }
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
    size_t n = std::min({capacity, input.size() - pos, limit, interruptAt - pos});
    std::memcpy(into, input.data() + pos, n);
    pos += n;
    return n;
  }

  void close() override { closed = true; }
  void setWaitLimits(const WaitLimits& limits) override {
    deadline = limits.deadline;
    wakeable = limits.wake >= 0;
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
  // Rules the reads in turn, a byte each (see kScriptStop and the others);
  // once it is used up, reads go on as without it. It must outlive the reads.
  std::string_view script;
  size_t step = 0;
  std::optional<std::string> readError;   // instead of end-of-stream once input runs out
  std::optional<std::string> writeError;  // every write fails with it
  // Each write in turn. Beyond `keepWritten` bytes in all, a write is kept cut
  // short or empty, so that memory stays bounded while writes.size() still
  // counts every write.
  std::vector<std::string> writes;
  size_t keepWritten = SIZE_MAX;
  size_t reads = 0;
  bool closed = false;
  // Once the input runs out the peer neither sends nor closes.
  bool silentAtEnd = false;
  bool waitedForever = false;  // a read came to the silent end without a deadline
  std::optional<Deadline> deadline;
  bool wakeable = true;  // the last limits had a wake descriptor (as a run's do), or none were set
  std::vector<Deadline> deadlinesSet;

 private:
  size_t kept_ = 0;  // bytes kept in `writes` so far, cleared or not
};

}  // namespace sqlserver::testing
