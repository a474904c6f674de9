// Growable store for the text of the result document.
//
// A result can be far larger than anything else the tool holds, and it is
// kept whole until it is printed. Its pages therefore come straight from mmap
// and grow in place with mremap, so growing never holds an old and a new copy
// at once, and handing the text over as a std::string returns each page as
// soon as it has been copied. Peak memory stays near one copy of the text.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace render {

class DocumentBuffer {
 public:
  DocumentBuffer() = default;
  ~DocumentBuffer();
  DocumentBuffer(DocumentBuffer&& other) noexcept;
  DocumentBuffer& operator=(DocumentBuffer&& other) noexcept;
  DocumentBuffer(const DocumentBuffer&) = delete;
  DocumentBuffer& operator=(const DocumentBuffer&) = delete;

  // Makes room for `bytes` more bytes and returns where they go. Throws
  // std::bad_alloc when the system has no memory left, as std::string would.
  char* reserve(size_t bytes) {
    if (capacity_ - size_ < bytes) grow(bytes);
    return data_ + size_;
  }
  // Ends the text at `end`, a position inside the room last reserved.
  void setEnd(const char* end) { size_ = static_cast<size_t>(end - data_); }
  void append(std::string_view text) {
    char* at = reserve(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    size_ += text.size();
  }
  // Drops everything from `size` on; `size` is at most size().
  void truncate(size_t size) { size_ = size; }

  size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

  // Appends the text to `out` (which the caller has sized with reserve) and
  // leaves this buffer empty, unmapping its pages as they are copied.
  void moveInto(std::string& out);

 private:
  void grow(size_t bytes);
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace render
