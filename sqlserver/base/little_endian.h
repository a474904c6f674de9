// Little-endian integers in messages the client builds (LOGIN7, SQLBatch
// headers, NTLM) and reads (every number of a server's stream): TDS and NTLM
// both lay their numbers out this way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Numbers are read off the wire with one memcpy into the host's integer (and
// UTF-16 units eight bytes at a time), which is right only where the host
// keeps its integers little-endian too. Every file that reads so includes
// this header.
static_assert(std::endian::native == std::endian::little, "the wire readers assume a little-endian host");

namespace sqlserver {

// The T (an integer or a floating-point type) stored little-endian at p.
template <class T>
inline T loadLittleEndian(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Appends the low `bytes` bytes of v, least significant first.
inline void appendLittleEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes them over out[at, at + bytes), which must exist.
inline void storeLittleEndian(std::string& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace sqlserver
