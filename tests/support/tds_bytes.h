// Builders for hand-made token streams in client tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sqlserver::testing {

inline std::string u16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string u32(uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }
inline std::string u64(uint64_t v) { return u32(v & 0xFFFFFFFF) + u32(v >> 32); }

// ASCII text as UTF-16LE.
inline std::string ucs2(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}
// B_VARCHAR: one-byte count of UTF-16 units, then the units.
inline std::string bVarchar(std::string_view ascii) {
  return static_cast<char>(ascii.size()) + ucs2(ascii);
}
// US_VARCHAR: two-byte count of UTF-16 units, then the units.
inline std::string usVarchar(std::string_view ascii) { return u16(ascii.size()) + ucs2(ascii); }

// A token with a two-byte length before its body.
inline std::string counted(uint8_t token, std::string_view body) {
  return static_cast<char>(token) + u16(body.size()) + std::string(body);
}

inline std::string envChange(uint8_t type, std::string_view value) {
  return counted(0xE3, static_cast<char>(type) + std::string(value));
}

inline std::string done(uint16_t status, uint64_t rows = 0, uint8_t token = 0xFD) {
  return static_cast<char>(token) + u16(status) + u16(0xC1) + u64(rows);
}

inline std::string errorToken(int32_t number, std::string_view message, uint8_t token = 0xAA) {
  std::string body = u32(number) + "\x01\x10" + usVarchar(message) + bVarchar("srv") + bVarchar("") + u32(1);
  return counted(token, body);
}

}  // namespace sqlserver::testing
