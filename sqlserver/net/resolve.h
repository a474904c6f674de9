// Host name resolution for the TCP dial and the UDP instance lookup.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sqlserver/base/result.h"

namespace sqlserver {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  std::string text;  // "a.b.c.d:port" or "[v6]:port"
};

// "a.b.c.d:port", or "[v6]:port" for an IPv6 address.
std::string addressText(const sockaddr* address, uint16_t port);

// The address of an IP literal, or false when `host` is none.
bool literalAddress(const std::string& host, uint16_t port, Address& out);

// Every IPv4 and IPv6 address of the host, each with the port. An IP literal
// stands for itself when the resolver cannot help; otherwise the failure is
// the resolver's own text, "lookup <host>: ...".
Result<std::vector<Address>> resolveHost(const std::string& host, uint16_t port);

}  // namespace sqlserver
