// The connection settings as the client reads them: trimmed, the server split
// into host and instance, the port checked, the kind of login chosen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sqlserver/connection_settings.h"
#include "sqlserver/base/result.h"
#include "sqlserver/session/encryption.h"

namespace sqlserver {

inline constexpr uint16_t kDefaultPort = 1433;

struct ServerSettings {
  ServerSettings() = default;
  ServerSettings(const ServerSettings&) = default;
  ServerSettings& operator=(const ServerSettings&) = default;
  ~ServerSettings();  // wipes the password

  std::string host;      // "localhost" for an empty host, "." or "(local)"
  std::string instance;  // after the first backslash of the server, as typed
  uint16_t port = 0;     // 0: the default port, or an instance lookup
  std::string user;      // the login name, or the user part of DOMAIN\user
  std::string password;
  std::string database;
  bool windowsAuth = false;
  std::string domain;    // with Windows authentication
  EncryptMode encrypt = EncryptMode::Default;  // "encrypt"
  std::string trustFile;  // "ca file": trusted certificates (PEM) for verify and strict

  uint16_t dialPort() const { return port == 0 ? kDefaultPort : port; }
};

Result<ServerSettings> interpretSettings(const ConnectionSettings& settings);

// Reads a decimal port the way the failure texts describe it: the reason
// quotes the text and ends in "invalid syntax" or "value out of range".
Result<uint16_t> parsePort(std::string_view text);

}  // namespace sqlserver
