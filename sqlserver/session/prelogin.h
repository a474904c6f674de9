// The PRELOGIN exchange: what the client offers and what it reads back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sqlserver/base/result.h"

namespace sqlserver {

enum : uint8_t {
  kEncryptOff = 0x00,
  kEncryptOn = 0x01,
  kEncryptNotSupported = 0x02,
  kEncryptRequired = 0x03,
};

// The PRELOGIN message data: VERSION, ENCRYPTION (off unless the user asked
// for encryption), INSTOPT, THREADID and MARS (off), in that order.
std::string buildPrelogin(std::string_view instance, uint8_t encryption = kEncryptOff);

// The first byte of the server's ENCRYPTION option, from the answer's data.
Result<uint8_t> readPreloginEncryption(std::string_view answer);

}  // namespace sqlserver
