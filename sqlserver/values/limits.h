// Every bound the value decoding puts on what a server sends, with its reason.
#pragma once

#include <cstddef>

namespace sqlserver {

// A partial-length value states its total up front, but the total is only a
// hint: at most this much is reserved before the chunks actually arrive.
inline constexpr size_t kPlpReserveLimit = size_t{1} << 20;
// Room reserved for a partial-length value whose total is not stated.
inline constexpr size_t kPlpUnknownReserve = 1000;

}  // namespace sqlserver
