// A TDS server for benchmarks that is never the bottleneck: every reply is
// encoded once, before the first client connects, and a bulk result is sent
// straight from memory, framed into packets as it goes out (one writev for
// hundreds of packets). It answers any login without checking it and speaks
// no TLS (its PRELOGIN answer says so), so it serves loopback benchmarks only.
//
//   bench/bulk_replies.py SHAPE ROWS | bulk_server
//
// reads the replies on standard input, then prints the port it listens on
// (127.0.0.1, chosen by the system) and serves until it is terminated. The
// replies come as records: a one-byte name length, the name, an 8-byte
// little-endian length and the bytes. Names:
//   prelogin     the PRELOGIN answer
//   login_head   the login answer up to its packet-size ENVCHANGE
//   login_tail   the login answer after it
//   query        the text of the bulk query (UTF-8, ASCII in practice)
//   meta         COLMETADATA of the bulk result
//   unit         a run of encoded rows, sent `repeat` times
//   repeat       8-byte little-endian count of units
//   suffix       the remaining rows and the final DONE
//   columns      the answer to "SET FMTONLY ON <query> SET FMTONLY OFF"
//   set          the answer to a batch starting with SET
//   unknown      the answer to any other batch
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kReply = 0x04;
constexpr uint8_t kPrelogin = 0x12;
constexpr uint8_t kLogin7 = 0x10;
constexpr uint8_t kSqlBatch = 0x01;
constexpr size_t kHeader = 8;
constexpr size_t kDefaultPacketSize = 4096;
// Packets per writev; each takes a header and up to three slices.
constexpr size_t kPacketsPerWrite = 200;

std::map<std::string, std::string> replies;

bool readExactly(FILE* f, void* to, size_t n) { return std::fread(to, 1, n, f) == n; }

bool loadReplies() {
  for (;;) {
    uint8_t nameLength = 0;
    if (std::fread(&nameLength, 1, 1, stdin) != 1) return true;  // end of input
    std::string name(nameLength, '\0');
    uint64_t length = 0;
    if (!readExactly(stdin, name.data(), nameLength) || !readExactly(stdin, &length, 8)) return false;
    std::string bytes(length, '\0');
    if (!readExactly(stdin, bytes.data(), length)) return false;
    replies[name] = std::move(bytes);
  }
}

const std::string& reply(const std::string& name) { return replies[name]; }

bool writeAll(int fd, const iovec* iov, int count) {
  std::vector<iovec> left(iov, iov + count);
  size_t at = 0;
  while (at < left.size()) {
    ssize_t n = writev(fd, left.data() + at, static_cast<int>(std::min<size_t>(left.size() - at, IOV_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto done = static_cast<size_t>(n);
    while (at < left.size() && done >= left[at].iov_len) done -= left[at++].iov_len;
    if (at < left.size()) {
      left[at].iov_base = static_cast<char*>(left[at].iov_base) + done;
      left[at].iov_len -= done;
    }
  }
  return true;
}

// Sends the concatenation of `pieces` (each repeated its count of times) as
// one REPLY message in packets of packetSize bytes.
class MessageSender {
 public:
  MessageSender(int fd, size_t packetSize) : fd_(fd), payload_(packetSize - kHeader) {}

  bool send(const std::vector<std::pair<std::string_view, uint64_t>>& given) {
    std::vector<std::pair<std::string_view, uint64_t>> pieces;
    uint64_t total = 0;
    for (const auto& [bytes, times] : given) {
      if (bytes.empty() || times == 0) continue;
      pieces.emplace_back(bytes, times);
      total += bytes.size() * times;
    }
    uint64_t left = total;
    size_t piece = 0;
    uint64_t round = 0;
    size_t offset = 0;
    headers_.assign(kPacketsPerWrite * kHeader, 0);
    iov_.clear();
    size_t packets = 0;
    uint8_t id = 1;
    do {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(left, payload_));
      left -= size;
      uint8_t* h = reinterpret_cast<uint8_t*>(headers_.data()) + packets * kHeader;
      h[0] = kReply;
      h[1] = left == 0 ? 1 : 0;
      h[2] = static_cast<uint8_t>((size + kHeader) >> 8);
      h[3] = static_cast<uint8_t>(size + kHeader);
      h[4] = h[5] = 0;
      h[6] = id++;
      h[7] = 0;
      iov_.push_back({h, kHeader});
      for (size_t need = size; need > 0;) {
        while (offset == pieces[piece].first.size()) {
          offset = 0;
          if (++round >= pieces[piece].second) {
            round = 0;
            ++piece;
          }
        }
        const size_t take = std::min(need, pieces[piece].first.size() - offset);
        iov_.push_back({const_cast<char*>(pieces[piece].first.data() + offset), take});
        offset += take;
        need -= take;
      }
      if (++packets == kPacketsPerWrite || left == 0) {
        if (!writeAll(fd_, iov_.data(), static_cast<int>(iov_.size()))) return false;
        iov_.clear();
        packets = 0;
      }
    } while (left > 0);
    return true;
  }

 private:
  int fd_;
  size_t payload_;
  std::string headers_;
  std::vector<iovec> iov_;
};

// Reads one whole message; false when the client went away.
bool readMessage(int fd, uint8_t& type, std::string& data) {
  data.clear();
  for (;;) {
    uint8_t h[kHeader];
    size_t got = 0;
    while (got < kHeader) {
      ssize_t n = read(fd, h + got, kHeader - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    const size_t length = size_t{h[2]} << 8 | h[3];
    if (length < kHeader) return false;
    type = h[0];
    const size_t start = data.size();
    data.resize(start + length - kHeader);
    for (got = 0; got < length - kHeader;) {
      ssize_t n = read(fd, data.data() + start + got, length - kHeader - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    if (h[1] & 1) return true;
  }
}

// The packet size a LOGIN7 asks for (offset 8 of its fixed part).
uint32_t requestedPacketSize(const std::string& login) {
  if (login.size() < 12) return kDefaultPacketSize;
  uint32_t size;
  std::memcpy(&size, login.data() + 8, 4);
  return size;
}

std::string ucs2(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string packetSizeChange(uint32_t size, uint32_t requested) {
  const std::string now = std::to_string(size), before = std::to_string(requested);
  std::string body = "\x04";
  body += static_cast<char>(now.size()) + ucs2(now);
  body += static_cast<char>(before.size()) + ucs2(before);
  std::string out = "\xE3";
  out.push_back(static_cast<char>(body.size() & 0xFF));
  out.push_back(static_cast<char>(body.size() >> 8));
  return out + body;
}

// The batch's text after ALL_HEADERS, with every UTF-16 unit above 0x7F as '?'.
std::string batchText(const std::string& data) {
  size_t at = 0;
  if (data.size() >= 4) {
    uint32_t headers;
    std::memcpy(&headers, data.data(), 4);
    if (headers <= data.size()) at = headers;
  }
  std::string text;
  for (; at + 1 < data.size(); at += 2) {
    const unsigned unit = static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8;
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return text;
}

std::string trimmed(std::string text) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  return text;
}

bool startsWithSet(const std::string& text) {
  return text.size() > 4 && std::tolower(static_cast<unsigned char>(text[0])) == 's' &&
         std::tolower(static_cast<unsigned char>(text[1])) == 'e' &&
         std::tolower(static_cast<unsigned char>(text[2])) == 't' && std::isspace(static_cast<unsigned char>(text[3]));
}

void serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  uint8_t type = 0;
  std::string data;
  size_t packetSize = kDefaultPacketSize;
  while (readMessage(fd, type, data)) {
    MessageSender out(fd, packetSize);
    bool sent = true;
    if (type == kPrelogin) {
      sent = out.send({{reply("prelogin"), 1}});
    } else if (type == kLogin7) {
      const uint32_t requested = requestedPacketSize(data);
      packetSize = requested >= 512 && requested <= 32767 ? requested : kDefaultPacketSize;
      const std::string change = packetSizeChange(static_cast<uint32_t>(packetSize), requested);
      sent = out.send({{reply("login_head"), 1}, {change, 1}, {reply("login_tail"), 1}});
    } else if (type == kSqlBatch) {
      const std::string text = trimmed(batchText(data));
      uint64_t repeat = 0;
      std::memcpy(&repeat, reply("repeat").data(), std::min<size_t>(8, reply("repeat").size()));
      if (text == reply("query")) {
        sent = out.send({{reply("meta"), 1}, {reply("unit"), repeat}, {reply("suffix"), 1}});
      } else if (text.find("FMTONLY ON") != std::string::npos && text.find(reply("query")) != std::string::npos) {
        sent = out.send({{reply("columns"), 1}});
      } else if (startsWithSet(text)) {
        sent = out.send({{reply("set"), 1}});
      } else {
        sent = out.send({{reply("unknown"), 1}});
      }
    }
    if (!sent) break;
  }
  close(fd);
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  if (!loadReplies()) {
    std::fprintf(stderr, "bulk_server: the replies on standard input are cut short\n");
    return 2;
  }
  for (const char* name : {"prelogin", "login_head", "login_tail", "query", "meta", "unit", "repeat", "suffix",
                           "columns", "set", "unknown"}) {
    if (!replies.count(name)) {
      std::fprintf(stderr, "bulk_server: no reply named %s on standard input\n", name);
      return 2;
    }
  }
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("bulk_server");
    return 2;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(serve, fd).detach();
  }
}
