// Sending LOGIN7 and judging the server's login response.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sqlserver/wire/connection.h"
#include "sqlserver/login7.h"
#include "sqlserver/wire/response_reader.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

// The SSPI side of a Windows login: the first message travels in LOGIN7, and
// every SSPI token the server sends gets an answer (empty: send nothing).
class SspiAuthenticator {
 public:
  virtual ~SspiAuthenticator() = default;
  virtual Result<std::string> initialMessage() = 0;
  virtual Result<std::string> answer(std::string_view serverToken) = 0;
};

// Sends LOGIN7 as one message. The record holds the obfuscated password, so
// it is wiped once it has gone out.
Status sendLogin7(Connection& conn, const Login7Request& request);

// Reads login responses until the first DONE decides the login; the
// acknowledgement lands in conn.loginAck. Fails with "Login error: ..." for a
// refused login or a broken response, and with "Login failed" when the server
// never acknowledged the login.
Status readLoginResponse(Connection& conn, SspiAuthenticator* sspi, WarningSink warn = writeWarningToStderr);

}  // namespace sqlserver
