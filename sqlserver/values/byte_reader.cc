/*
 * Carries reads over chunk boundaries and serves chunks from memory. takeAcross, appendTo and skip
 * drain the current chunk, then call refill, which asks nextChunk for more.
 */
#include "sqlserver/values/byte_reader.h"

#include <algorithm>

namespace sqlserver {

bool ByteReader::refill() {
  // Empty chunks are legal (a packet with a header only), so loop until data.
  while (cur_ == end_) {
    if (!nextChunk()) return false;
  }
  return true;
}

bool ByteReader::takeAcross(size_t n, std::string_view& out) {
  if (n == 0) {
    out = {};
    return true;
  }
  if (cur_ == end_ && !refill()) return false;
  // After a refill the value may lie whole in the new chunk and needs no copy.
  if (static_cast<size_t>(end_ - cur_) >= n) {
    out = std::string_view(reinterpret_cast<const char*>(cur_), n);
    cur_ += n;
    return true;
  }
  // A 4-byte read with 1 byte left gathers that byte and 3 from later chunks; clearing scratch_
  // ends any view of it handed out before.
  scratch_.clear();
  if (!appendTo(n, scratch_)) return false;
  out = scratch_;
  return true;
}

bool ByteReader::appendTo(size_t n, std::string& out) {
  while (n > 0) {
    // On failure, bytes already appended stay in out and remain consumed.
    if (cur_ == end_ && !refill()) return false;
    size_t part = std::min(n, static_cast<size_t>(end_ - cur_));
    out.append(reinterpret_cast<const char*>(cur_), part);
    cur_ += part;
    n -= part;
  }
  return true;
}

bool ByteReader::skip(size_t n) {
  while (n > 0) {
    if (cur_ == end_ && !refill()) return false;
    size_t part = std::min(n, static_cast<size_t>(end_ - cur_));
    cur_ += part;
    n -= part;
  }
  return true;
}

bool MemoryReader::nextChunk() {
  if (next_ >= chunks_.size()) {
    error_ = "EOF";
    errorKind_ = FailureKind::EndOfStream;
    return false;
  }
  std::string_view chunk = chunks_[next_++];
  cur_ = reinterpret_cast<const uint8_t*>(chunk.data());
  end_ = cur_ + chunk.size();
  return true;
}

}  // namespace sqlserver
