// A bounded reader over a byte stream that arrives in chunks (TDS packets, or
// test buffers). Reads never look past the current chunk's end; a read that
// needs more pulls the next chunk, and a stream that ends fails with a text.
//
// Values that lie whole inside one chunk are handed out as views straight into
// it; only values that cross a chunk boundary are gathered into scratch space,
// which grows with the bytes actually received, never with a claimed length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sqlserver/base/result.h"
#include "sqlserver/base/little_endian.h"

namespace sqlserver {

class ByteReader {
 public:
  virtual ~ByteReader() = default;

  bool u8(uint8_t& v) {
    if (cur_ == end_ && !refill()) return false;
    v = *cur_++;
    return true;
  }
  bool u16le(uint16_t& v) { return fixed(v); }
  bool u32le(uint32_t& v) { return fixed(v); }
  bool u64le(uint64_t& v) { return fixed(v); }

  // A view of the next n bytes, valid until the next read.
  bool take(size_t n, std::string_view& out) {
    if (static_cast<size_t>(end_ - cur_) >= n) {
      out = std::string_view(reinterpret_cast<const char*>(cur_), n);
      cur_ += n;
      return true;
    }
    return takeAcross(n, out);
  }
  // Appends the next n bytes to out, chunk by chunk.
  bool appendTo(size_t n, std::string& out);
  bool skip(size_t n);

  // The failure, its text and its kind, after any read returned false.
  Failure failure() const { return fail(error_, errorKind_); }
  // The failure text after any read returned false.
  const std::string& error() const { return error_; }
  // Bytes left in the current chunk (more may follow in later chunks).
  size_t buffered() const { return static_cast<size_t>(end_ - cur_); }
  // Where those bytes start; valid until the next read.
  const uint8_t* bufferedBytes() const { return cur_; }
  // Consumes n of those bytes; n is at most buffered().
  void consumeBuffered(size_t n) { cur_ += n; }

 protected:
  // Makes the next chunk current by setting cur_ and end_ (possibly an empty
  // chunk). On failure sets error_ and returns false.
  virtual bool nextChunk() = 0;

  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
  std::string error_;
  FailureKind errorKind_ = FailureKind::Other;

 private:
  template <class T>
  bool fixed(T& v) {
    if (static_cast<size_t>(end_ - cur_) >= sizeof(T)) {
      std::memcpy(&v, cur_, sizeof(T));  // the wire is little-endian, as is x86-64
      cur_ += sizeof(T);
      return true;
    }
    std::string_view bytes;
    if (!takeAcross(sizeof(T), bytes)) return false;
    std::memcpy(&v, bytes.data(), sizeof(T));
    return true;
  }
  bool refill();
  bool takeAcross(size_t n, std::string_view& out);

  std::string scratch_;
};

// Reads from buffers held in memory, each one a chunk. The end of the last
// chunk reads as "EOF", like the end of a TDS message.
class MemoryReader : public ByteReader {
 public:
  explicit MemoryReader(std::string_view bytes) : chunks_{bytes} {}
  explicit MemoryReader(std::vector<std::string_view> chunks) : chunks_(std::move(chunks)) {}
  bool atEnd() const { return cur_ == end_ && next_ >= chunks_.size(); }

 protected:
  bool nextChunk() override;

 private:
  std::vector<std::string_view> chunks_;
  size_t next_ = 0;
};

}  // namespace sqlserver
