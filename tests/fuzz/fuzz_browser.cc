// The SQL Server Browser exchange over UDP on loopback: the fuzzer's bytes
// are the Browser's reply datagram, of any size (a reply longer than the
// largest the client reads is cut), or no reply at all, in which case the
// deadline ends the wait.
//
// Input: 1 byte of flags (1: no reply; 2: with no reply, the deadline passes
// during the wait rather than before it), 1 byte n, n bytes of instance name,
// then the reply.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "sqlserver/net/instance_lookup.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Answers every request with the reply set for the current input.
class Browser {
 public:
  Browser() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      fuzz::failCheck("no UDP socket on loopback");
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  uint16_t port() const { return port_; }
  void setReply(std::string reply, bool answer) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    answer_ = answer;
  }

 private:
  void serve() {
    for (;;) {
      char request[64];
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) continue;
      std::lock_guard lock(mutex_);
      FUZZ_CHECK(n == 1 && request[0] == 0x03);  // CLNT_UCAST_EX
      if (answer_) ::sendto(fd_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string reply_;
  bool answer_ = false;
};

bool knownFailure(const std::string& text) {
  return text.rfind("Unable to get instances from Sql Server Browser on host 127.0.0.1: ", 0) == 0 ||
         text.rfind("No instance matching '", 0) == 0 ||
         text.rfind("Invalid tcp port returned from Sql Server Browser '", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Browser& browser = *new Browser();  // lives as long as the process
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  const std::string instance = sqlserver::upperInstanceName(input.take(input.byte()));
  const bool answer = !(flags & 1);
  browser.setReply(std::string(input.rest()), answer);

  const auto now = std::chrono::steady_clock::now();
  const sqlserver::Deadline deadline =
      answer ? now + std::chrono::seconds(5) : (flags & 2) ? now + std::chrono::milliseconds(1) : now;
  auto port = sqlserver::lookupInstancePort("127.0.0.1", instance, deadline, browser.port());
  if (port) {
    FUZZ_CHECK(answer);
    // The port is the instance's "tcp" value in the reply as the client reads it.
    const std::string reply(input.rest().substr(0, sqlserver::kMaxBrowserReply));
    const auto instances = sqlserver::parseBrowserReply(reply);
    FUZZ_CHECK(instances.count(instance) && instances.at(instance).count("tcp"));
  } else {
    FUZZ_CHECK(knownFailure(port.error()));
    if (!answer) FUZZ_CHECK(port.error().find("i/o timeout") != std::string::npos);
  }
  return 0;
}
