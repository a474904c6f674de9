// From the command-line options to the settings the SQL Server client reads.
#pragma once

#include "cmd/options.h"
#include "sqlserver/connection_settings.h"

namespace cmd {

// Each value goes whole under its own name, exactly as given: nothing is
// trimmed, split, quoted or escaped. "database" is present only for a
// non-empty db option, "encrypt" and "ca file" only when the environment
// asked for them; "port" is the plain decimal form of the number. The
// password moves: the settings hold the one copy, and options.password is
// wiped and left empty.
sqlserver::ConnectionSettings buildConnectionSettings(CommandLineOptions& options);

}  // namespace cmd
