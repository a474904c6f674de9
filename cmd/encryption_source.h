// Encryption as the user asks for it through the environment: the option set
// is fixed, and psql's PGSSLMODE and PGSSLROOTCERT show the way for a tool
// run from scripts.
//
//   TDSJSON_ENCRYPT   unset or empty: the server's answer decides, no
//                     certificate is checked; require, verify or strict
//   TDSJSON_CA_FILE   PEM file of trusted certificates for verify and strict
#pragma once

#include "cmd/options.h"
#include "sqlserver/base/result.h"

namespace cmd {

inline constexpr const char* kEncryptVariable = "TDSJSON_ENCRYPT";
inline constexpr const char* kCaFileVariable = "TDSJSON_CA_FILE";

// Puts the two variables' values into options.encrypt and options.caFile.
// Fails, naming the variable and what it takes, for any other value of
// TDSJSON_ENCRYPT, and for a CA file given where no certificate is checked
// (unset, empty or require): it would look like a check that never happens.
sqlserver::Status chooseEncryption(CommandLineOptions& options, const char* encrypt, const char* caFile);

}  // namespace cmd
