// One connection attempt: dial, PRELOGIN, encryption, LOGIN7, login outcome,
// and the reconnections that routing asks for.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sqlserver/connection_settings.h"
#include "sqlserver/net/deadline.h"
#include "sqlserver/net/transport.h"
#include "sqlserver/session/limits.h"
#include "sqlserver/wire/connection.h"
#include "sqlserver/wire/envchange.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

// A logged-in connection, or the failure text of the step that failed.
Result<std::unique_ptr<Connection>> connectToServer(const ConnectionSettings& settings,
                                                    WarningSink warn = writeWarningToStderr);

// Opens the stream to one host; connectToServer dials TCP (dialHost).
using Dialer = std::function<Result<std::unique_ptr<Transport>>(const std::string& host, uint16_t port,
                                                                Deadline deadline)>;

// The same over streams that `dial` opens, for every host the login is
// routed to: tests and fuzz targets play the servers without sockets.
Result<std::unique_ptr<Connection>> connectToServer(const ConnectionSettings& settings, WarningSink warn,
                                                    const Dialer& dial);

// Closes the connection's stream. No TDS message is sent.
void closeConnection(Connection& conn);

}  // namespace sqlserver
