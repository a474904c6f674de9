#include "render/document_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace render {
namespace {

constexpr size_t kFirstCapacity = 64 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;
// Address space only: pages are backed when written. Should even this much
// not be available, smaller reservations are tried before doing without one.
constexpr size_t kReservation = size_t{64} << 30;
constexpr size_t kSmallestReservation = size_t{64} << 20;
// From this size on a helper backs the pages ahead of the writer; below it a
// thread costs more than the faults it would save.
constexpr size_t kPrefaultFrom = size_t{16} << 20;
constexpr size_t kMaxPrefaultAhead = size_t{4} << 20;

size_t pageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t roundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

}  // namespace

// Backs the pages of [from, target) with MADV_POPULATE_WRITE, a huge page at a
// time, on a thread of its own. It only ever touches pages the writer has
// made writable and stops before the mapping is moved or unmapped. Where the
// kernel cannot do it, it stops, and the writer takes its own page faults.
class DocumentBuffer::Prefaulter {
 public:
  // Starts at `from`: the pages before it have been written already.
  Prefaulter(char* base, size_t from) : base_(base), from_(from), thread_([this] { run(); }) {}
  ~Prefaulter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void populateUpTo(size_t target) {
    {
      std::lock_guard lock(mutex_);
      target_ = std::max(target_, target);
    }
    wake_.notify_one();
  }

 private:
  void run() {
    size_t done = from_;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || target_ > done; });
      if (stop_) return;
      const size_t target = target_;
      lock.unlock();
      for (; done < target; done += kHugePage) {
        const size_t step = std::min(kHugePage, target - done);
        if (madvise(base_ + done, step, MADV_POPULATE_WRITE) != 0) return;
        if (stopping()) return;
      }
      lock.lock();
    }
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  char* const base_;
  const size_t from_;
  std::mutex mutex_;
  std::condition_variable wake_;
  size_t target_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: starts once everything above is set up
};

DocumentBuffer::DocumentBuffer() = default;
DocumentBuffer::~DocumentBuffer() { release(); }

DocumentBuffer::DocumentBuffer(DocumentBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      writable_(std::exchange(other.writable_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      prefaulter_(std::move(other.prefaulter_)) {}

DocumentBuffer& DocumentBuffer::operator=(DocumentBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    writable_ = std::exchange(other.writable_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    prefaulter_ = std::move(other.prefaulter_);
  }
  return *this;
}

// The reservation starts on a huge-page boundary so that every aligned 2 MiB
// of the text can be one huge page. Until the writable part spans a whole
// such range it gets none, so a small document costs no more than ordinary
// pages would.
void DocumentBuffer::reserveAddressSpace() {
  for (size_t want = kReservation; want >= kSmallestReservation; want /= 4) {
    void* region = mmap(nullptr, want + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) continue;
    const auto first = reinterpret_cast<uintptr_t>(region);
    const uintptr_t start = roundUp(first, kHugePage);
    if (start > first) munmap(region, start - first);
    if (start - first < kHugePage) munmap(reinterpret_cast<void*>(start + want), kHugePage - (start - first));
    data_ = reinterpret_cast<char*>(start);
    reserved_ = want;
    // Only advice: without huge pages the text grows all the same.
    madvise(data_, reserved_, MADV_HUGEPAGE);
    return;
  }
}

void DocumentBuffer::grow(size_t bytes) {
  if (bytes > SIZE_MAX / 4 - size_) throw std::bad_alloc();
  const size_t needed = size_ + bytes;
  if (data_ == nullptr) reserveAddressSpace();
  if (needed <= reserved_) return commit(needed);

  // Past the reservation, or without one: the pages move to a larger mapping
  // (mremap moves page tables, not bytes). The helper must not touch the old
  // addresses after that, so it ends here for good.
  prefaulter_.reset();
  const size_t wanted = roundUp(std::max({needed, writable_ * 2, kFirstCapacity}), pageSize());
  if (reserved_ > writable_) munmap(data_ + writable_, reserved_ - writable_);
  reserved_ = writable_;
  void* grown = writable_ == 0
                    ? mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : mremap(data_, writable_, wanted, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = writable_ = reserved_ = wanted;
}

// Makes the reservation writable up to at least `needed` bytes, doubling the
// writable part (which backs no page by itself). A large text comes back here
// every few MiB instead of only when the writable part runs out: each time,
// the helper is told to back the pages up to a margin ahead of the writer (an
// eighth of the text, a few MiB at most).
void DocumentBuffer::commit(size_t needed) {
  if (needed > writable_) {
    const size_t wanted = std::min(roundUp(std::max({needed, writable_ * 2, kFirstCapacity}), pageSize()), reserved_);
    if (mprotect(data_ + writable_, wanted - writable_, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
    writable_ = wanted;
  }
  if (needed < kPrefaultFrom) {
    capacity_ = writable_;
    return;
  }
  capacity_ = std::min(roundUp(needed + std::min(size_ / 8, kMaxPrefaultAhead), kHugePage), writable_);
  if (prefaulter_ == nullptr) {
    try {
      prefaulter_ = std::make_unique<Prefaulter>(data_, size_ / kHugePage * kHugePage);
    } catch (const std::system_error&) {
      capacity_ = writable_;
      return;  // no thread to be had: the writer takes its own page faults
    }
  }
  prefaulter_->populateUpTo(capacity_);
}

void DocumentBuffer::release() {
  prefaulter_.reset();
  if (data_ != nullptr) munmap(data_, reserved_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  writable_ = 0;
  reserved_ = 0;
}

}  // namespace render
