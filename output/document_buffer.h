// Growable store for the text of the result document.
//
// A result can be far larger than anything else the tool holds. Its text
// gathers here until the sink moves it out (into the output file as it is
// rendered, or into a temporary file) or delivers it, straight from this
// store, so a document held in memory is never copied. Its pages come
// from a reservation of address space, in proportion to the text, that is
// made writable as the text grows; a text that outgrows it moves to a larger
// one by moving page tables, so growing never copies the text and never
// holds two copies of it. Past its first 64 KiB (ordinary pages, so that a small
// document costs little) the kernel is asked for huge pages, which turns
// hundreds of thousands of page faults into a few hundred.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace output {

class DocumentBuffer {
 public:
  DocumentBuffer();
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
  size_t capacity() const { return capacity_; }
  // Where the text ends: the start of the room last reserved.
  char* end() const { return data_ + size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  void grow(size_t bytes);
  bool moveToReservation(size_t needed);
  void commit(size_t wanted);
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes from data_ on that are writable
  size_t reserved_ = 0;  // bytes of address space from data_ on
};

}  // namespace output
