// The MS-NLMP 4.2 test vectors' inputs, and how tests find the fields of an
// NTLM message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sqlserver/auth/ntlm.h"

namespace sqlserver::testing::ntlm_vectors {

// The common inputs of the MS-NLMP 4.2 test vectors.
inline const ntlm::Credentials kDocumentUser{"Domain", "User", "Password", "COMPUTER"};
inline const ntlm::Entropy kDocumentEntropy{{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0};

// One payload field of an NTLM message, found through its length and offset
// at `at` in the header.
inline std::string field(const std::string& message, size_t at) {
  auto u16 = [&](size_t i) { return size_t{uint8_t(message[i])} | size_t{uint8_t(message[i + 1])} << 8; };
  const size_t length = u16(at);
  const size_t offset = u16(at + 4) | u16(at + 6) << 16;
  EXPECT_LE(offset + length, message.size()) << "field at " << at;
  return message.substr(offset, length);
}

enum FieldAt : size_t { kLm = 12, kNt = 20, kDomain = 28, kUser = 36, kWorkstation = 44 };

}  // namespace sqlserver::testing::ntlm_vectors
