/*
 * Turns host names and IP literals into socket addresses that carry their port and a printable
 * text. resolveHost asks the system resolver first and falls back to literalAddress; both build
 * their results through makeAddress, which gets the text from addressText.
 */
#include "sqlserver/net/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "sqlserver/net/tcp_transport.h"

namespace sqlserver {
namespace {

// Handles IPv4 and IPv6 only; callers must filter out other families. The port in sa is
// overwritten in the copy, in network byte order: 1433 is stored as the bytes 05 99.
Address makeAddress(const sockaddr* sa, socklen_t length, uint16_t port) {
  Address a;
  std::memcpy(&a.storage, sa, length);
  a.length = length;
  const uint16_t netPort = htons(port);
  if (sa->sa_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = netPort;
  else reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = netPort;
  a.text = addressText(sa, port);
  return a;
}

}  // namespace

std::string addressText(const sockaddr* sa, uint16_t port) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, ip, sizeof ip);
    return "[" + std::string(ip) + "]:" + std::to_string(port);
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(port);
}

// Leaves out untouched when it returns false.
bool literalAddress(const std::string& host, uint16_t port, Address& out) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    out = makeAddress(reinterpret_cast<sockaddr*>(&v4), sizeof v4, port);
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    out = makeAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v6, port);
    return true;
  }
  return false;
}

Result<std::vector<Address>> resolveHost(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo lists each address once per type. The UDP lookup can use the
  // result too, as only address and length are kept.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  std::vector<Address> addresses;
  if (rc == 0) {
    for (addrinfo* ai = found; ai; ai = ai->ai_next)
      if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6)
        addresses.push_back(makeAddress(ai->ai_addr, ai->ai_addrlen, port));
    // Freed only after success, when found is set; makeAddress has copied what is needed.
    freeaddrinfo(found);
  }
  if (!addresses.empty()) return addresses;
  Address literal;
  if (literalAddress(host, port, literal)) return std::vector<Address>{literal};
  // rc is 0 here when the resolver found only families that were filtered out.
  if (rc == 0 || rc == EAI_NONAME || rc == EAI_NODATA) return fail("lookup " + host + ": no such host");
  // For EAI_SYSTEM the actual cause is in errno.
  std::string reason = rc == EAI_SYSTEM ? socketErrorText(errno) : gai_strerror(rc);
  // The reason follows a colon, so "Temporary failure" becomes "temporary failure".
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return fail("lookup " + host + ": " + reason);
}

}  // namespace sqlserver
