// Every bound the value decoding puts on what a server sends, with its reason.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sqlserver {

// A partial-length value states its total up front, but the total is only a
// hint: at most this much is reserved before the chunks actually arrive.
inline constexpr size_t kPlpReserveLimit = size_t{1} << 20;
// Room reserved for a partial-length value whose total is not stated.
inline constexpr size_t kPlpUnknownReserve = 1000;

// The largest partial-length value ((n)varchar(max), varbinary(max), xml)
// SQL Server has: 2^31-1 bytes. A longer one, stated or not, is a broken
// stream, and memory stops growing there. A test build lowers it so that a
// test can pass it.
#ifndef TDSJSON_MAX_LARGE_VALUE_BYTES
#define TDSJSON_MAX_LARGE_VALUE_BYTES 2147483647
#endif
inline constexpr uint64_t kMaxLargeValueBytes = TDSJSON_MAX_LARGE_VALUE_BYTES;

}  // namespace sqlserver
