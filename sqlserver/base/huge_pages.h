// Huge pages under a large buffer that is about to be written from its start.
//
// A page fault costs microseconds (about 12 on the virtual machines this tool
// is measured on), and a buffer of 100 MB written a small page at a time
// takes 25,000 of them; a huge page takes one per 2 MiB. Only the whole
// aligned 2 MiB ranges inside the buffer are advised. It is advice: where the
// kernel has no huge pages to give, or refuses, nothing changes.
//
//   text.reserve(expected);
//   adviseHugePages(text.data(), text.capacity());
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace sqlserver {

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// Below this a buffer is left to ordinary pages: the advice would split the
// allocator's mapping for little gain.
inline constexpr size_t kHugePageAdviceFrom = size_t{8} << 20;

inline void adviseHugePages(void* data, size_t bytes) {
  constexpr uintptr_t kAlign = kHugePageBytes;
  if (bytes < kHugePageAdviceFrom) return;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kAlign - 1) & ~(kAlign - 1);
  const uintptr_t last = (start + bytes) & ~(kAlign - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace sqlserver
