#include "render/document_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace render {
namespace {

constexpr size_t kFirstCapacity = 64 * 1024;
// Copy-out step: the pages of each step are unmapped before the next is copied.
constexpr size_t kMoveStep = 1024 * 1024;

size_t pageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

DocumentBuffer::~DocumentBuffer() { release(); }

DocumentBuffer::DocumentBuffer(DocumentBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

DocumentBuffer& DocumentBuffer::operator=(DocumentBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void DocumentBuffer::grow(size_t bytes) {
  const size_t page = pageSize();
  if (bytes > SIZE_MAX / 4 - size_) throw std::bad_alloc();
  size_t wanted = std::max({size_ + bytes, capacity_ * 2, kFirstCapacity});
  wanted = (wanted + page - 1) / page * page;

  void* grown = data_ == nullptr
                    ? mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = wanted;
}

void DocumentBuffer::moveInto(std::string& out) {
  size_t unmapped = 0;  // the first bytes of the mapping already returned
  for (size_t copied = 0; copied < size_;) {
    const size_t step = std::min(kMoveStep, size_ - copied);
    out.append(data_ + copied, step);
    copied += step;
    const size_t done = copied / pageSize() * pageSize();
    if (done > unmapped) {
      munmap(data_ + unmapped, done - unmapped);
      unmapped = done;
    }
  }
  if (data_ != nullptr && capacity_ > unmapped) munmap(data_ + unmapped, capacity_ - unmapped);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void DocumentBuffer::release() {
  if (data_ != nullptr) munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace render
