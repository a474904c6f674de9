// Sending LOGIN7 and judging the server's login response.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sqlserver/auth/authenticator.h"
#include "sqlserver/wire/connection.h"
#include "sqlserver/session/login7.h"
#include "sqlserver/wire/response_reader.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

// Sends LOGIN7 as one message. The record holds the obfuscated password, so
// it is wiped once it has gone out.
Status sendLogin7(Connection& conn, const Login7Request& request);

// Reads login responses until the first DONE decides the login; the
// acknowledgement lands in conn.loginAck. Fails with "Login error: ..." for a
// refused login or a broken response, and with "Login failed" when the server
// never acknowledged the login.
Status readLoginResponse(Connection& conn, SspiAuthenticator* sspi, WarningSink warn = writeWarningToStderr);

}  // namespace sqlserver
