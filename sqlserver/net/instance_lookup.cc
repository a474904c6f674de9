/*
 * Asks the SQL Server Browser over UDP which instances a host has and picks one instance's TCP
 * port from the answer. lookupInstancePort works in three steps: exchange sends the request and
 * waits for one datagram, parseBrowserReply cuts it into records, and instancePort finds the
 * record and reads its port. The parser reports no errors itself; an unusable reply becomes an
 * empty map, which instancePort then reports as no matching instance.
 */
#include "sqlserver/net/instance_lookup.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "sqlserver/net/resolve.h"
#include "sqlserver/server_settings.h"
#include "sqlserver/net/tcp_transport.h"

namespace sqlserver {
namespace {

constexpr uint8_t kClientUnicastEx = 0x03;
constexpr uint8_t kServerResponse = 0x05;
constexpr size_t kResponseHeader = 3;  // SVR_RESP and the 2-byte RESP_DATA size

// Empty pieces are kept, because the parser needs them as record ends: "a;1;;" gives "a", "1", ""
// and "". The pieces point into the input and must not outlive it.
std::vector<std::string_view> splitAtSemicolons(std::string_view s) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const size_t at = s.find(';');
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    s.remove_prefix(at + 1);
  }
}

// Closes the socket however the exchange ends.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string> exchange(const std::string& host, uint16_t browserPort, Deadline deadline) {
  auto addresses = resolveHost(host, browserPort);
  if (!addresses) return addresses.failure();
  Socket sock;
  std::string peer;
  std::string lastError = "dial udp: no address";
  for (const Address& address : *addresses) {
    peer = address.text;
    const int fd = ::socket(address.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastError = "dial udp " + peer + ": " + socketErrorText(errno);
      continue;
    }
    // Connecting a UDP socket sends nothing, so the first address the system accepts is used
    // whether or not a Browser answers there. It does limit recv to datagrams from that peer.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
      lastError = "dial udp " + peer + ": " + socketErrorText(errno);
      ::close(fd);
      continue;
    }
    sock.fd = fd;
    break;
  }
  if (sock.fd < 0) return fail(lastError);

  const uint8_t request = kClientUnicastEx;
  if (::send(sock.fd, &request, 1, MSG_NOSIGNAL) != 1) return fail("write udp " + peer + ": " + socketErrorText(errno));

  std::string reply(kMaxBrowserReply, '\0');
  for (;;) {
    // Recomputed each round, so interrupted waits cannot stretch the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("read udp " + peer + ": i/o timeout");
    pollfd p{sock.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    if (ready < 0 && errno != EINTR) return fail("read udp " + peer + ": " + socketErrorText(errno));
    // A signal or an elapsed wait leads back to the deadline check above, which decides whether to
    // go on.
    if (ready <= 0) continue;
    // A datagram longer than the buffer is cut to it.
    const ssize_t n = ::recv(sock.fd, reply.data(), reply.size(), 0);
    if (n >= 0) {
      reply.resize(static_cast<size_t>(n));
      return reply;
    }
    if (errno != EINTR && errno != EAGAIN) return fail("read udp " + peer + ": " + socketErrorText(errno));
  }
}

}  // namespace

// Pieces are read as key and value in turn, and an empty key closes a record.
// "InstanceName;sales;tcp;1433;;" after the header gives one record under SALES; the second empty
// key then finds nothing gathered and ends the loop.
BrowserInstances parseBrowserReply(std::string_view reply) {
  BrowserInstances instances;
  if (reply.size() <= kResponseHeader || static_cast<uint8_t>(reply[0]) != kServerResponse) return instances;
  const std::vector<std::string_view> pieces = splitAtSemicolons(reply.substr(kResponseHeader));
  BrowserRecord record;
  for (size_t i = 0; i < pieces.size();) {
    const std::string_view key = pieces[i];
    if (key.empty()) {
      if (record.empty()) break;
      const auto name = record.find("InstanceName");
      // The key is built before the record's contents move, so name is still valid here. A record
      // without a name is filed under the empty string, and a repeated name replaces the earlier
      // record.
      instances[upperInstanceName(name == record.end() ? "" : name->second)] = std::move(record);
      record.clear();
      ++i;
      continue;
    }
    // Only an empty key files a record, so one that is cut off before it is dropped.
    if (i + 1 == pieces.size()) break;  // a key without a value ends the data
    record[std::string(key)] = std::string(pieces[i + 1]);
    i += 2;
  }
  return instances;
}

Result<uint16_t> instancePort(const BrowserInstances& instances, const std::string& instance,
                              const std::string& host) {
  const auto record = instances.find(instance);
  // The default iterator is only a placeholder: the test below checks for a missing record first
  // and then never compares it. An instance without a tcp entry gets the same message as an
  // unknown one.
  const auto tcp = record == instances.end() ? BrowserRecord::const_iterator() : record->second.find("tcp");
  if (record == instances.end() || tcp == record->second.end())
    return fail("No instance matching '" + instance + "' returned from host '" + host + "'");
  auto port = parseUint16(tcp->second);
  if (!port) return fail("Invalid tcp port returned from Sql Server Browser '" + tcp->second + "': " + port.error());
  return port;
}

Result<uint16_t> lookupInstancePort(const std::string& host, const std::string& instance, Deadline deadline,
                                    uint16_t browserPort) {
  auto reply = exchange(host, browserPort, deadline);
  if (!reply) return fail("Unable to get instances from Sql Server Browser on host " + host + ": " + reply.error());
  return instancePort(parseBrowserReply(*reply), instance, host);
}

// Changes ASCII letters only, whatever the locale: Sales_1 becomes SALES_1, and other bytes stay
// as they are.
std::string upperInstanceName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace sqlserver
