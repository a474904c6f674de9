// The hash and cipher primitives NTLM is built from (MS-NLMP 6): MD4, MD5,
// HMAC-MD5 and single DES. MD4 and DES live in OpenSSL 3's legacy provider,
// which is loaded into a library context of its own so that the rest of the
// process keeps OpenSSL's default set of algorithms.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sqlserver/base/result.h"

namespace sqlserver::ntlm {

using Digest = std::array<uint8_t, 16>;
using Block = std::array<uint8_t, 8>;

Result<Digest> md4(std::string_view data);
Result<Digest> md5(std::string_view data);
Result<Digest> hmacMd5(const Digest& key, std::string_view data);
// DES in ECB mode of one block under a 7-byte key, which gets its parity bits
// spread in as MS-NLMP's DES() does.
Result<Block> des(const uint8_t key7[7], const Block& data);
// DESL(): the 24-byte response of NTLMv1 from a 16-byte key (MS-NLMP 6).
Result<std::array<uint8_t, 24>> desl(const Digest& key, const Block& challenge);
// Random bytes from OpenSSL's generator.
Result<Block> randomBlock();

inline std::string_view bytesOf(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
template <size_t N>
std::string_view bytesOf(const std::array<uint8_t, N>& a) {
  return bytesOf(a.data(), N);
}

}  // namespace sqlserver::ntlm
