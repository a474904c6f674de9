// Finding a named instance's TCP port through the SQL Server Browser
// (MC-SQLR): one CLNT_UCAST_EX datagram to UDP port 1434, one SVR_RESP back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "sqlserver/net/dial.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

inline constexpr uint16_t kBrowserPort = 1434;
// The largest reply read; MC-SQLR's RESP_DATA holds at most this much.
inline constexpr size_t kMaxBrowserReply = 16383;

// Key/value records of one instance ("ServerName", "InstanceName", "tcp", ...).
using BrowserRecord = std::map<std::string, std::string>;
// The records of a reply, filed under the upper-cased "InstanceName".
using BrowserInstances = std::map<std::string, BrowserRecord>;

// Instance names compare upper-cased, as the Browser files them.
std::string upperInstanceName(std::string_view name);

// Reads an SVR_RESP datagram; any other reply yields no records.
BrowserInstances parseBrowserReply(std::string_view reply);

// The port under "tcp" in the record of `instance` (already upper-cased).
Result<uint16_t> instancePort(const BrowserInstances& instances, const std::string& instance,
                              const std::string& host);

// Asks the Browser on host:browserPort, waiting for the reply until the
// deadline, and reads the instance's port from it.
Result<uint16_t> lookupInstancePort(const std::string& host, const std::string& instance, Deadline deadline,
                                    uint16_t browserPort = kBrowserPort);

}  // namespace sqlserver
