// The settings the run hands to the client, by name.
#pragma once

#include <map>
#include <string>

namespace sqlserver {

// Named text settings: "server", "user id", "password", "port", and
// "database" when a database name is given.
using ConnectionSettings = std::map<std::string, std::string>;

}  // namespace sqlserver
