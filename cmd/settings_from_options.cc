#include "cmd/settings_from_options.h"

#include <openssl/crypto.h>

#include <string>

namespace cmd {

sqlserver::ConnectionSettings buildConnectionSettings(CommandLineOptions& options) {
  sqlserver::ConnectionSettings settings;
  settings["server"] = options.host;
  settings["user id"] = options.user;
  // Copied into its place, then wiped where it was: a move would leave the
  // bytes of a short password behind in the emptied string.
  settings["password"].assign(options.password);
  OPENSSL_cleanse(options.password.data(), options.password.size());
  options.password.clear();
  settings["port"] = std::to_string(options.port);
  if (!options.db.empty()) settings["database"] = options.db;
  if (!options.encrypt.empty()) settings["encrypt"] = options.encrypt;
  if (!options.caFile.empty()) settings["ca file"] = options.caFile;
  return settings;
}

}  // namespace cmd
