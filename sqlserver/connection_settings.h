// The settings the run hands to the client, by name.
#pragma once

#include <map>
#include <string>

namespace sqlserver {

// Named text settings: "server", "user id", "password", "port", and
// "database" when a database name is given; "encrypt" (require, verify or
// strict) and "ca file" (a PEM file of trusted certificates) when the user
// asks for encryption.
using ConnectionSettings = std::map<std::string, std::string>;

}  // namespace sqlserver
