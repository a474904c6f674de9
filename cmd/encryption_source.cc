/*
 * Checks the two environment values, first the mode alone and then the pair, and stores them only
 * once both checks pass, so a failure leaves the options as they were.
 */
#include "cmd/encryption_source.h"

#include <string>
#include <string_view>

namespace cmd {

sqlserver::Status chooseEncryption(CommandLineOptions& options, const char* encrypt, const char* caFile) {
  // A string_view must not be built from a null pointer, which getenv returns for an unset
  // variable.
  const std::string_view mode = encrypt != nullptr ? encrypt : "";
  const std::string_view trusted = caFile != nullptr ? caFile : "";
  if (!mode.empty() && mode != "require" && mode != "verify" && mode != "strict") {
    return sqlserver::fail(std::string(kEncryptVariable) + " is '" + std::string(mode) +
                           "': it takes require, verify or strict, or unset or empty for the default");
  }
  if (!trusted.empty() && mode != "verify" && mode != "strict") {
    return sqlserver::fail(std::string(kCaFileVariable) + " names trusted certificates, but " + kEncryptVariable +
                           (mode.empty() ? std::string(" is unset") : " is '" + std::string(mode) + "'") +
                           ": only verify and strict check the server's certificate");
  }
  // The assignments copy the characters, so the options do not depend on the caller's strings
  // afterwards.
  options.encrypt = mode;
  options.caFile = trusted;
  return sqlserver::Status::success();
}

}  // namespace cmd
