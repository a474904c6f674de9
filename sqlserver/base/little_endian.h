// Little-endian integers in messages the client builds (LOGIN7, SQLBatch
// headers, NTLM): TDS and NTLM both lay their numbers out this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sqlserver {

// Appends the low `bytes` bytes of v, least significant first.
inline void appendLittleEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes them over out[at, at + bytes), which must exist.
inline void storeLittleEndian(std::string& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace sqlserver
