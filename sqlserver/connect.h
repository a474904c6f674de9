// One connection attempt: dial, PRELOGIN, encryption, LOGIN7, login outcome,
// and the reconnections that routing asks for.
#pragma once

#include <memory>

#include "sqlserver/client.h"
#include "sqlserver/wire/connection.h"
#include "sqlserver/wire/envchange.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

// Each redirection costs a full login; a server that keeps redirecting is
// given up on after this many.
inline constexpr int kMaxRoutingHops = 5;
// Counted once from the start of the attempt; it bounds the TCP connects of
// every hop together.
inline constexpr int kConnectTimeLimitSeconds = 15;

// A logged-in connection, or the failure text of the step that failed.
Result<std::unique_ptr<Connection>> connectToServer(const ConnectionSettings& settings,
                                                    WarningSink warn = writeWarningToStderr);

// Closes the connection's stream. No TDS message is sent.
void closeConnection(Connection& conn);

}  // namespace sqlserver
