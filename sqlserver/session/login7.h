// The LOGIN7 record that opens a session.
#pragma once

#include <cstdint>
#include <string>

#include "sqlserver/base/result.h"
#include "sqlserver/wire/packet.h"

namespace sqlserver {

inline constexpr uint32_t kTdsVersion74 = 0x74000004;
inline constexpr char kApplicationName[] = "tdsjson";

struct Login7Request {
  uint32_t packetSize = kDefaultPacketSize;  // asked for; ENVCHANGE tells what the server grants
  std::string hostName;    // this machine's name
  std::string userName;    // empty with Windows authentication
  std::string password;    // empty with Windows authentication
  std::string appName = kApplicationName;
  std::string serverName;  // the host dialled, without the instance
  std::string database;
  std::string sspi;        // the NTLM NEGOTIATE message with Windows authentication
  bool integratedSecurity = false;
};

// The LOGIN7 message data (without packet headers). Fails only when a field
// is too long for the record's 16-bit offsets and lengths.
Result<std::string> buildLogin7(const Login7Request& request);

// This machine's host name, empty when it cannot be read.
std::string workstationName();

}  // namespace sqlserver
