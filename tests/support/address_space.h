// For death tests that run a child out of memory: a cap on its address space
// makes an allocation fail long before the machine's memory would.
//
//   if (kUnderAddressSanitizer) GTEST_SKIP() << kNoRoomForShadowMemory;
//   EXPECT_EXIT({ if (!capAddressSpace(rlim_t{1} << 30)) std::exit(3); ... }, ...);
#pragma once

#include <sys/resource.h>

namespace testsupport {

// The sanitizer's shadow memory alone needs more address space than any
// useful cap leaves.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
inline constexpr const char* kNoRoomForShadowMemory =
    "the sanitizer's shadow memory does not fit a small address-space limit";

// Lowers this process's soft address-space limit to `bytes`; false when the
// system refuses.
inline bool capAddressSpace(rlim_t bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace testsupport
