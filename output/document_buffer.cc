#include "output/document_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "sqlserver/base/huge_pages.h"

namespace output {
namespace {

constexpr size_t kFirstCapacity = 64 * 1024;
constexpr size_t kHugePage = sqlserver::kHugePageBytes;
// Address space only: pages are backed when written. A reservation is in
// proportion to the text it must hold, kGrowth times what is needed when it
// is made and never less than kSmallestReservation: a limit on the address
// space (`ulimit -v`) counts reservations whether written or not, so a
// document must not claim tens of GiB for a few MiB of text. A text that
// outgrows its reservation moves to the next, kGrowth times larger (mremap
// moves page tables, not bytes), so a 200 MB value moves four times.
constexpr size_t kGrowth = 4;
constexpr size_t kSmallestReservation = size_t{4} << 20;
constexpr size_t kLargestReservation = size_t{64} << 30;

size_t pageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t roundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

// Address space for `want` bytes, none of it writable yet; nullptr when there
// is not that much. The first kFirstCapacity bytes end on a huge-page
// boundary, so that everything after them falls in aligned 2 MiB ranges that
// can each be one huge page, while a small document stays on ordinary pages.
char* reserveAligned(size_t want) {
  const size_t mapped = want + 2 * kHugePage;
  void* region = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<uintptr_t>(region);
  const uintptr_t start = roundUp(first, kHugePage) + kHugePage - kFirstCapacity;
  munmap(region, start - first);
  munmap(reinterpret_cast<void*>(start + want), first + mapped - (start + want));
  // Only advice: without huge pages the text grows all the same. The whole
  // reservation, not only its aligned 2 MiB ranges: its written part must
  // stay one mapping with one set of flags for mremap to move it.
  madvise(reinterpret_cast<void*>(start), want, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(start);
}

}  // namespace

DocumentBuffer::DocumentBuffer() = default;
DocumentBuffer::~DocumentBuffer() { release(); }

DocumentBuffer::DocumentBuffer(DocumentBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      reserved_(std::exchange(other.reserved_, 0)) {}

DocumentBuffer& DocumentBuffer::operator=(DocumentBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
  }
  return *this;
}

// A reservation in proportion to `needed`, the text moved into it; false
// when none can be made, not even one just large enough, or the text does
// not move, and the buffer is then as it was.
bool DocumentBuffer::moveToReservation(size_t needed) {
  // The text, and the commit's rounding up to the next huge-page boundary.
  const size_t least = std::max(kFirstCapacity + roundUp(needed, kHugePage), kSmallestReservation);
  size_t want = least <= kLargestReservation / kGrowth ? least * kGrowth : least;
  char* start = reserveAligned(want);
  if (start == nullptr && want != least) start = reserveAligned(want = least);
  if (start == nullptr) return false;
  // The written part keeps its offset from a huge-page boundary, so its huge
  // pages move whole.
  if (capacity_ > 0 && mremap(data_, capacity_, capacity_, MREMAP_MAYMOVE | MREMAP_FIXED, start) == MAP_FAILED) {
    munmap(start, want);
    return false;
  }
  if (reserved_ > capacity_) munmap(data_ + capacity_, reserved_ - capacity_);
  data_ = start;
  reserved_ = want;
  return true;
}

void DocumentBuffer::grow(size_t bytes) {
  if (bytes > SIZE_MAX / 4 - size_) throw std::bad_alloc();
  const size_t needed = size_ + bytes;
  if (needed <= reserved_ || moveToReservation(needed)) return commit(needed);

  // Without a reservation: the pages move to a larger mapping (mremap moves
  // page tables, not bytes).
  const size_t wanted = roundUp(std::max({needed, capacity_ * 2, kFirstCapacity}), pageSize());
  if (reserved_ > capacity_) munmap(data_ + capacity_, reserved_ - capacity_);
  reserved_ = capacity_;
  void* grown = capacity_ == 0
                    ? mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = reserved_ = wanted;
}

// Makes the reservation writable up to at least `needed` bytes, doubling the
// writable part (which backs no page by itself: pages are backed as written).
// Past the first kFirstCapacity bytes it ends on a huge-page boundary: a
// range that is only partly writable when its first byte is written gets
// ordinary pages for good, up to 512 page faults where one would do.
void DocumentBuffer::commit(size_t needed) {
  if (needed > capacity_) {
    size_t wanted = std::max({needed, capacity_ * 2, kFirstCapacity});
    if (wanted > kFirstCapacity) wanted = kFirstCapacity + roundUp(wanted - kFirstCapacity, kHugePage);
    wanted = std::min(wanted, reserved_);
    if (mprotect(data_ + capacity_, wanted - capacity_, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
    capacity_ = wanted;
  }
}

void DocumentBuffer::release() {
  if (data_ != nullptr) munmap(data_, reserved_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  reserved_ = 0;
}

}  // namespace output
