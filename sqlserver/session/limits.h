// Every bound the connection and login put on a server, with its reason.
#pragma once

#include <cstddef>

namespace sqlserver {

// Each redirection costs a full login; a server that keeps redirecting is
// given up on after this many.
inline constexpr int kMaxRoutingHops = 5;
// Counted once from the start of the attempt; it bounds the TCP connects of
// every hop together.
inline constexpr int kConnectTimeLimitSeconds = 15;

// A PRELOGIN answer carries a handful of short options; anything near this
// size is not one.
inline constexpr size_t kMaxPreloginAnswer = 4096;

}  // namespace sqlserver
