// One connection attempt: dial, PRELOGIN, encryption, LOGIN7, login outcome,
// and the reconnections that routing asks for.
#pragma once

#include <memory>

#include "sqlserver/connection_settings.h"
#include "sqlserver/session/limits.h"
#include "sqlserver/wire/connection.h"
#include "sqlserver/wire/envchange.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

// A logged-in connection, or the failure text of the step that failed.
Result<std::unique_ptr<Connection>> connectToServer(const ConnectionSettings& settings,
                                                    WarningSink warn = writeWarningToStderr);

// Closes the connection's stream. No TDS message is sent.
void closeConnection(Connection& conn);

}  // namespace sqlserver
