#include "cmd/settings_from_options.h"

#include <string>

namespace cmd {

sqlserver::ConnectionSettings buildConnectionSettings(const CommandLineOptions& options) {
  sqlserver::ConnectionSettings settings;
  settings["server"] = options.host;
  settings["user id"] = options.user;
  settings["password"] = options.password;
  settings["port"] = std::to_string(options.port);
  if (!options.db.empty()) settings["database"] = options.db;
  return settings;
}

}  // namespace cmd
