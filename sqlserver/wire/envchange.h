// ENVCHANGE tokens (MS-TDS 2.2.7.9) applied to the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sqlserver/wire/connection.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

// Receives whole warning lines, line feed included.
using WarningSink = std::function<void(std::string_view line)>;

// Writes to standard error.
void writeWarningToStderr(std::string_view line);

// "YYYY/MM/DD HH:MM:SS " in local time, for the start of a warning line.
std::string localTimestamp();

// Applies one ENVCHANGE record: `record` is everything after the token's
// length field (the type byte first). Types without an effect are read past;
// an unknown type is skipped with a warning line to `warn`. Malformed values
// fail with an "Invalid TDS stream: " text and leave the connection unchanged.
Status applyEnvChange(std::string_view record, Connection& conn, const WarningSink& warn);

}  // namespace sqlserver
