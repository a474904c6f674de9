// ERROR tokens (MS-TDS 2.2.7.10) and the rule that turns a DONE into a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sqlserver/base/result.h"

namespace sqlserver {

struct ServerError {
  int32_t number = 0;
  uint8_t state = 0;
  uint8_t severity = 0;  // the token's "class"
  std::string message;    // UTF-8
  std::string server;
  std::string procedure;
  int32_t line = 0;
};

// DONE status bits.
inline constexpr uint16_t kDoneMore = 0x0001;
inline constexpr uint16_t kDoneError = 0x0002;
inline constexpr uint16_t kDoneInTransaction = 0x0004;
inline constexpr uint16_t kDoneCount = 0x0010;
inline constexpr uint16_t kDoneAttention = 0x0020;
inline constexpr uint16_t kDoneServerError = 0x0100;

// Parses the body of an ERROR or INFO token (the bytes after its length field).
// A body too short for its fields fails with an "Invalid TDS stream: " text.
Result<ServerError> parseServerError(std::string_view body);

// A DONE or DONEPROC fails when its status has DONE_ERROR or errors came
// before it in the same response.
bool doneFailed(uint16_t status, const std::vector<ServerError>& errors);
// "mssql: " and the last error's message, or "mssql: Request failed but didn't
// provide reason" when the server gave none.
std::string doneFailureText(const std::vector<ServerError>& errors);

}  // namespace sqlserver
