// One deadline for a whole connection attempt, counted on the steady clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace sqlserver {

using Deadline = std::chrono::steady_clock::time_point;

// The time left for poll(), in milliseconds rounded up so that a wait never
// ends just short of the deadline; 0 once it has passed. Capped well inside
// poll's int.
inline int pollTimeoutMs(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

}  // namespace sqlserver
