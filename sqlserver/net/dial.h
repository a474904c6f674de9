// Resolving a host and opening a TCP connection to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sqlserver/base/result.h"
#include "sqlserver/net/tcp_transport.h"

namespace sqlserver {


// Dials every address of the host at once; the first connection to be
// established wins and the others are dropped. Failure texts are final: the
// resolver's own text when the name cannot be resolved, otherwise
// "Unable to open tcp connection with host 'h:p': ..." naming the error of
// the attempt that failed last.
Result<std::unique_ptr<TcpTransport>> dialHost(const std::string& host, uint16_t port, Deadline deadline);

// The same for addresses already known (IP literals); `host` names them in
// the failure text.
Result<std::unique_ptr<TcpTransport>> dialAddresses(const std::string& host, uint16_t port,
                                                    const std::vector<std::string>& ips, Deadline deadline);

}  // namespace sqlserver
