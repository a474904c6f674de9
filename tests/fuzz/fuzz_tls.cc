// TLS inside PRELOGIN against a real OpenSSL server in the same process. The
// fuzzer frames the server's handshake records into TDS packets as it likes
// (split points, packet types, status bits, length fields, empty and oversized
// messages, bogus bytes, corrupted records, the end of the stream, a failed
// read or write, a stop request), then decides what the server sends inside
// TLS (records of chosen sizes, close_notify, renegotiation, bytes that are no
// records) and how the client reads it: through the TLS layer, through the
// packet reader, or in the clear once TLS is stopped.
//
// Or, in strict mode (TDS 8.0), the handshake on the bare stream before
// anything else, verified: ALPN tds/8.0, TLS 1.2 or 1.3, the server's
// certificate trusted from a file and checked against the server name.
//
// Checked: a handshake that succeeds was completed by the server too, in TLS
// 1.2 (strict: 1.2 or 1.3, with tds/8.0 agreed by ALPN and the name the
// certificate carries), and carried the server name as SNI (never an IP
// literal); a failed one names itself and hands back the stream beneath;
// during a framed handshake the client writes only well-formed PRELOGIN
// packets; whatever the client reads through TLS is what the server sent, in
// order, and whatever the server decrypts is what the client wrote.
//
// Input: 1 byte of flags (below), 1 byte (strict in its top bit, n in the
// rest) and n bytes of client script (what the client does once the
// handshake is done, see runClient), then the server's program (see
// Server::step), read one op at a time whenever the client waits for bytes
// and none are queued. Once the program runs out, the server sends what it
// has left as a well-behaved server would, then ends the stream.
#define OPENSSL_SUPPRESS_DEPRECATED  // RAND_set_rand_method, see kFixedRandom
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "sqlserver/session/encryption.h"
#include "sqlserver/wire/packet_reader.h"
#include "sqlserver/wire/packet_writer.h"
#include "sqlserver/wire/prelogin_tunnel.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using sqlserver::Failure;
using sqlserver::Result;
using sqlserver::Status;

// Flags, the input's first byte.
constexpr uint8_t kServerNameMask = 0x03;    // see serverNameOf
constexpr uint8_t kTickets = 0x04;           // the server sends a session ticket
constexpr uint8_t kCbc = 0x08;               // a CBC cipher suite instead of AEAD
constexpr uint8_t kNoEncryptThenMac = 0x10;  // with kCbc: MAC-then-encrypt
constexpr uint8_t kServerTls13 = 0x20;       // the server could do TLS 1.3
constexpr uint8_t kWakeable = 0x40;          // stop requests count from the start
constexpr uint8_t kSmallPackets = 0x80;      // the handshake runs at the smallest packet size

constexpr uint8_t kStrict = 0x80;      // in the script's length byte
constexpr uint8_t kScriptLengthMask = 0x7F;

// The name in the fuzz certificate: a strict handshake verifies it.
constexpr const char* kCertificateName = "tdsfuzz";

// A host name goes out as SNI, an IP literal does not, and a name longer
// than SNI can carry fails the handshake before it starts. In strict mode
// the host name is the certificate's, and the IP literals fail its check.
std::string serverNameOf(uint8_t flags, bool strict) {
  switch (flags & kServerNameMask) {
    case 0: return strict ? kCertificateName : "db1.example";
    case 1: return "127.0.0.1";
    case 2: return "::1";
    default: return std::string(256, 'n');
  }
}

// OpenSSL's randomness replaced by a generator restarted for every input, so
// that the same input makes the same handshake byte for byte and a failure
// replays. For this test program only, like the key below.
uint64_t randomState;
int fixedRandomBytes(unsigned char* out, int n) {
  for (int i = 0; i < n; ++i) {
    uint64_t z = (randomState += 0x9E3779B97F4A7C15u);  // splitmix64
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    out[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
  return 1;
}
int fixedRandomStatus() { return 1; }
const RAND_METHOD kFixedRandom = {nullptr, fixedRandomBytes, nullptr, nullptr, fixedRandomBytes, fixedRandomStatus};

// The server agrees to tds/8.0 when the client offers it, and to nothing else.
int selectStrictAlpn(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                     unsigned inLength, void*) {
  static const unsigned char kOffer[] = "\x07tds/8.0";
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLength, kOffer, sizeof kOffer - 1, in, inLength) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// The self-signed certificate as the file a strict client trusts.
std::string trustFile;
void writeTrustFile(X509* cert) {
  char path[] = "/tmp/fuzz-tls-trust-XXXXXX";
  const int fd = mkstemp(path);
  FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!out || PEM_write_X509(out, cert) != 1) fuzz::failCheck("cannot write the trusted certificate");
  fclose(out);
  trustFile = path;
}

// The server's key and self-signed certificate, made once per process, and
// the context every input's server is made from.
SSL_CTX* serverContext() {
  static SSL_CTX* ctx = [] {
    RAND_set_rand_method(&kFixedRandom);
    randomState = 1;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Fixed times too: the certificate is part of the handshake's bytes.
    ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), "20250101000000Z");
    ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), "20350101000000Z");
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kCertificateName), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    if (!key || !cert || !c || SSL_CTX_use_certificate(c, cert) != 1 || SSL_CTX_use_PrivateKey(c, key) != 1)
      fuzz::failCheck("cannot set up the TLS server");
    SSL_CTX_set_alpn_select_cb(c, selectStrictAlpn, nullptr);
    // Every input starts the generator anew, so each server draws the same
    // session IDs; a cache kept across inputs would make a later server fail
    // to find a new one after a handful of inputs and end its handshake after
    // the client's had succeeded.
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    writeTrustFile(cert);
    X509_free(cert);
    EVP_PKEY_free(key);
    return c;
  }();
  return ctx;
}

// Past the handshake bound with room to spare, and no more.
constexpr size_t kMaxStream = 3 << 20;

// The server's side of the stream: TLS over memory BIOs, and the fuzzer's
// program deciding how its bytes reach the client.
class Server {
 public:
  Server(uint8_t flags, std::string_view program, bool strict)
      : program_(reinterpret_cast<const uint8_t*>(program.data()), program.size()), strict_(strict), framed_(!strict) {
    ssl_ = SSL_new(serverContext());
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!ssl_ || !in || !out) fuzz::failCheck("cannot make a TLS server");
    SSL_set_bio(ssl_, in, out);
    in_ = in;
    out_ = out;
    SSL_set_max_proto_version(ssl_, (flags & kServerTls13) ? TLS1_3_VERSION : TLS1_2_VERSION);
    if (!(flags & kTickets)) SSL_set_options(ssl_, SSL_OP_NO_TICKET);
    if (flags & kCbc) SSL_set_cipher_list(ssl_, "ECDHE-ECDSA-AES128-SHA");
    if (flags & kNoEncryptThenMac) SSL_set_options(ssl_, SSL_OP_NO_ENCRYPT_THEN_MAC);
    SSL_set_accept_state(ssl_);
    wakeable_ = flags & kWakeable;
  }
  ~Server() { SSL_free(ssl_); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // What the client writes: PRELOGIN packets until the server's handshake is
  // done, TLS records on the bare stream after it.
  Status fromClient(std::string_view bytes) {
    if (failWrite_) {
      failWrite_ = false;
      return sqlserver::fail("write tcp 127.0.0.1:1433: broken pipe");
    }
    if (!framed_) {
      BIO_write(in_, bytes.data(), static_cast<int>(bytes.size()));
      if (strict_ && !SSL_is_init_finished(ssl_)) continueHandshake();
      if (handshakeDone()) readInsideTls();
      return Status::success();
    }
    fromClient_.append(bytes);
    while (fromClient_.size() >= sqlserver::kPacketHeaderSize) {
      const auto* header = reinterpret_cast<const uint8_t*>(fromClient_.data());
      const size_t length = size_t{header[2]} << 8 | header[3];
      FUZZ_CHECK(header[0] == sqlserver::kPacketPrelogin);
      FUZZ_CHECK(header[1] == sqlserver::kStatusNormal || header[1] == sqlserver::kStatusEndOfMessage);
      FUZZ_CHECK(length >= sqlserver::kPacketHeaderSize && length <= packetSize_);
      if (fromClient_.size() < length) break;
      message_.append(fromClient_, sqlserver::kPacketHeaderSize, length - sqlserver::kPacketHeaderSize);
      const bool last = header[1] == sqlserver::kStatusEndOfMessage;
      fromClient_.erase(0, length);
      if (last) {
        BIO_write(in_, message_.data(), static_cast<int>(message_.size()));
        message_.clear();
        continueHandshake();
      }
    }
    return Status::success();
  }

  // What the client reads.
  Result<size_t> toClient(uint8_t* into, size_t capacity) {
    if (sent_ == queue_.size()) {
      streamed_ += queue_.size();
      queue_.clear();
      sent_ = 0;
      if (std::optional<Result<size_t>> other = produce()) return *other;
    }
    const size_t n = std::min({capacity, queue_.size() - sent_, maxRead_});
    std::memcpy(into, queue_.data() + sent_, n);
    sent_ += n;
    return n;
  }

  void setWakeable(bool wakeable) { wakeable_ = wakeable; }
  void setPacketSize(size_t size) { packetSize_ = size; }
  bool handshakeDone() const { return strict_ ? SSL_is_init_finished(ssl_) == 1 : !framed_; }
  std::string_view alpn() const {
    const unsigned char* name = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(ssl_, &name, &length);
    return {reinterpret_cast<const char*>(name), name ? length : 0};
  }
  int version() const { return SSL_version(ssl_); }
  const char* serverName() const { return SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name); }
  // Plain text the server sent inside TLS, and what it decrypted.
  const std::string& plainSent() const { return plainSent_; }
  const std::string& plainReceived() const { return plainReceived_; }

 private:
  // Runs the program until bytes are queued; a value instead when the read
  // fails or the stream ends.
  std::optional<Result<size_t>> produce() {
    for (;;) {
      // A stream that has carried enough ends: a few ops could otherwise
      // queue more filler than any input is worth.
      if (streamed_ + queue_.size() > kMaxStream) ended_ = true;
      if (burst_ > 0 && !program_.rest().empty() && !ended_) {
        --burst_;
        step();
        continue;
      }
      burst_ = 0;
      if (!queue_.empty()) return std::nullopt;
      if (stop_) {
        stop_ = false;
        if (wakeable_) return Result<size_t>(sqlserver::readInterrupted());
      }
      if (failure_) return Result<size_t>(*std::exchange(failure_, std::nullopt));
      if (ended_) return Result<size_t>(size_t{0});
      if (program_.rest().empty()) {
        sendTheRest();
        if (queue_.empty()) ended_ = true;
        continue;
      }
      step();
    }
  }

  // One op: its low 4 bits say what, its high 4 bits (`arg`) how. Sizes and
  // offsets follow in the program.
  void step() {
    const uint8_t op = program_.byte();
    const uint8_t arg = op >> 4;
    std::string& source = (arg & 8) ? app_ : hs_;
    switch (op & 0x0F) {
      case 0: {  // a packet of what the server has for the client
        const size_t n = std::min<size_t>({program_.u16(), source.size(), sqlserver::kMaxWirePacketLength - 8});
        const std::string data = source.substr(0, n);
        source.erase(0, n);
        const uint8_t status = (arg & 1) ? program_.byte()
                               : source.empty() ? sqlserver::kStatusEndOfMessage : sqlserver::kStatusNormal;
        const uint8_t type = (arg & 2) ? program_.byte() : sqlserver::kPacketPrelogin;
        const size_t length = (arg & 4) ? program_.u16() : sqlserver::kPacketHeaderSize + data.size();
        queuePacket(type, status, length, data);
        break;
      }
      case 1: {  // bytes the server has, on the bare stream
        const size_t n = std::min<size_t>(program_.u16(), source.size());
        queue_.append(source, 0, n);
        source.erase(0, n);
        break;
      }
      case 2:  // an empty PRELOGIN message
        queuePacket(sqlserver::kPacketPrelogin, (arg & 1) ? program_.byte() : sqlserver::kStatusEndOfMessage,
                    sqlserver::kPacketHeaderSize, "");
        break;
      case 3:  // bytes from the program: bogus records, packets, garbage
        queue_.append(program_.take((arg & 1) ? program_.u16() : program_.byte()));
        break;
      case 4:  // one byte of the server's records changed
        if (!source.empty()) {
          const uint8_t mask = program_.byte();
          source[program_.u16() % source.size()] ^= static_cast<char>(mask ? mask : 1);
        }
        break;
      case 5: {  // PRELOGIN packets that do not end their message, up to past the handshake bound
        const size_t count = size_t{program_.byte()} * 2 + (arg & 1);
        const std::string filler(sqlserver::kDefaultPacketSize - sqlserver::kPacketHeaderSize, '\x16');
        for (size_t i = 0; i < count; ++i)
          queuePacket(sqlserver::kPacketPrelogin, sqlserver::kStatusNormal, sqlserver::kDefaultPacketSize, filler);
        break;
      }
      case 6:  // plain text inside TLS, in records of at most 512 * arg bytes (0: 16384)
        if (handshakeDone() && !broken_) {
          SSL_set_max_send_fragment(ssl_, arg ? 512 * arg : SSL3_RT_MAX_PLAIN_LENGTH);
          const std::string_view text = program_.take(program_.u16());
          size_t written = 0;
          if (!text.empty() && SSL_write_ex(ssl_, text.data(), text.size(), &written) == 1)
            plainSent_.append(text.substr(0, written));
          drain(app_);
        }
        break;
      case 7:  // close_notify
        if (handshakeDone()) {
          SSL_shutdown(ssl_);
          drain(app_);
        }
        break;
      case 8:  // the server asks for a new handshake, on the bare stream
        if (handshakeDone() && !broken_) {
          SSL_renegotiate(ssl_);
          SSL_do_handshake(ssl_);
          drain(app_);
        }
        break;
      case 9:  // reads hand out at most this many bytes
        maxRead_ = arg == 0 ? SIZE_MAX : (size_t{program_.byte()} + 1) << (arg - 1);
        break;
      case 10:  // the next read with nothing queued fails
        failure_ = sqlserver::fail((arg & 1) ? "read tcp 127.0.0.1:1433: connection reset by peer"
                                             : "read tcp 127.0.0.1:1433: i/o timeout");
        break;
      case 11:  // a stop request, seen by the next read with nothing queued if one can see it
        stop_ = true;
        break;
      case 12:  // the client's next write fails
        failWrite_ = true;
        break;
      case 13:  // the stream ends once what is queued is read
        ended_ = true;
        break;
      case 14:  // what the server has, as a well-behaved server sends it
        sendTheRest();
        break;
      case 15:  // the next arg + 1 ops run before the client gets to read
        burst_ += arg + 1u;
        break;
    }
  }

  // Handshake records in PRELOGIN packets, the last one ending the message
  // (strict: on the bare stream); records after the handshake on the bare
  // stream.
  void sendTheRest() {
    if (strict_) queue_.append(std::exchange(hs_, {}));
    const size_t perPacket = packetSize_ - sqlserver::kPacketHeaderSize;
    while (!hs_.empty()) {
      const size_t n = std::min(hs_.size(), perPacket);
      queuePacket(sqlserver::kPacketPrelogin,
                  n == hs_.size() ? sqlserver::kStatusEndOfMessage : sqlserver::kStatusNormal,
                  sqlserver::kPacketHeaderSize + n, std::string_view(hs_).substr(0, n));
      hs_.erase(0, n);
    }
    queue_.append(app_);
    app_.clear();
  }

  void queuePacket(uint8_t type, uint8_t status, size_t length, std::string_view data) {
    const char header[8] = {static_cast<char>(type), static_cast<char>(status), static_cast<char>(length >> 8),
                            static_cast<char>(length & 0xFF), 0, 0, static_cast<char>(packetId_++), 0};
    queue_.append(header, sizeof header).append(data);
  }

  void continueHandshake() {
    if (broken_) return;
    const int rc = SSL_do_handshake(ssl_);
    if (rc == 1) {
      framed_ = false;
    } else if (SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) {
      broken_ = true;
    }
    ERR_clear_error();
    drain(hs_);
  }

  // Decrypts what the client sent; a renegotiation runs on here too.
  void readInsideTls() {
    char buf[4096];
    size_t got = 0;
    while (SSL_read_ex(ssl_, buf, sizeof buf, &got) == 1) plainReceived_.append(buf, got);
    ERR_clear_error();
    drain(app_);
  }

  void drain(std::string& into) {
    char buf[4096];
    int n;
    while ((n = BIO_read(out_, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
  }

  fuzz::Input program_;
  const bool strict_;   // TLS first on the bare stream (TDS 8.0)
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // what the client sent, for the server to read
  BIO* out_ = nullptr;  // what the server wrote
  bool framed_;  // the handshake is not done: PRELOGIN messages
  bool broken_ = false;
  size_t packetSize_ = sqlserver::kDefaultPacketSize;
  std::string fromClient_;  // the client's bytes not yet a whole packet
  std::string message_;     // the client's PRELOGIN message so far
  std::string hs_;          // handshake records not yet sent
  std::string app_;         // records after the handshake not yet sent
  std::string queue_;       // bytes on their way to the client
  size_t sent_ = 0;         // of queue_
  size_t streamed_ = 0;     // bytes queued before queue_
  size_t maxRead_ = SIZE_MAX;
  uint8_t packetId_ = 1;
  size_t burst_ = 0;
  bool stop_ = false;
  bool wakeable_ = false;
  bool failWrite_ = false;
  bool ended_ = false;
  std::optional<Failure> failure_;
  std::string plainSent_;
  std::string plainReceived_;
};

// The client's end of the stream.
class Peer : public sqlserver::Transport {
 public:
  explicit Peer(Server& server) : server_(server) {}
  Status writeAll(std::string_view bytes) override { return server_.fromClient(bytes); }
  Result<size_t> readSome(uint8_t* into, size_t capacity) override {
    FUZZ_CHECK(capacity > 0);
    return server_.toClient(into, capacity);
  }
  void close() override {}
  void setWaitLimits(const sqlserver::WaitLimits& limits) override { server_.setWakeable(limits.wake >= 0); }

 private:
  Server& server_;
};

// Sits on the TLS layer and checks what passes it against the server.
class Checked : public sqlserver::Transport {
 public:
  Checked(std::unique_ptr<Transport> tls, const Server& server) : tls_(std::move(tls)), server_(server) {}
  ~Checked() override { check(); }
  Status writeAll(std::string_view bytes) override {
    Status s = tls_->writeAll(bytes);
    written_.append(bytes);
    check();
    return s;
  }
  Result<size_t> readSome(uint8_t* into, size_t capacity) override {
    Result<size_t> got = tls_->readSome(into, capacity);
    if (got) {
      FUZZ_CHECK(*got <= capacity);
      read_.append(reinterpret_cast<const char*>(into), *got);
      check();
    } else {
      FUZZ_CHECK(!got.error().empty());
    }
    return got;
  }
  void close() override { tls_->close(); }
  void setWaitLimits(const sqlserver::WaitLimits& limits) override { tls_->setWaitLimits(limits); }
  std::unique_ptr<Transport> releaseStream() override { return tls_->releaseStream(); }

 private:
  FUZZ_CHECKER static bool isPrefix(std::string_view part, std::string_view whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
  }
  FUZZ_CHECKER void check() const {
    FUZZ_CHECK(isPrefix(read_, server_.plainSent()));
    FUZZ_CHECK(isPrefix(server_.plainReceived(), written_));
  }

  std::unique_ptr<Transport> tls_;
  const Server& server_;
  std::string read_;
  std::string written_;
};

// After the handshake, one byte per action: its low 3 bits say what, the rest
// (`arg`) how. Then the client reads to the end of the stream and closes.
void runClient(sqlserver::Connection& conn, std::string_view script, bool strict) {
  static uint8_t buffer[1 << 16];
  auto readOnce = [&](size_t capacity) {
    Result<size_t> got = conn.transport->readSome(buffer, capacity);
    return got ? *got > 0 : got.kind() == sqlserver::FailureKind::StopRequested;
  };
  for (const char c : script) {
    const size_t arg = static_cast<uint8_t>(c) >> 3;
    switch (c & 7) {
      case 0:
      case 7:
        readOnce(arg == 0 ? sizeof buffer : arg * arg * 8);
        break;
      case 1: {  // one message through the packet reader
        conn.packetSize = (arg & 1) ? sqlserver::kMaxPacketSize : sqlserver::kDefaultPacketSize;
        sqlserver::PacketReader in(conn);
        std::string data;
        if (in.beginMessage()) (void)in.readMessageData(data, 1 << 20);
        break;
      }
      case 2: {  // a message out: ATTENTION, or a batch of 37 * arg bytes
        if (arg == 0) {
          (void)sqlserver::sendAttention(conn);
          break;
        }
        sqlserver::PacketWriter out(conn);
        out.begin(sqlserver::kPacketSqlBatch);
        if (out.append(std::string(arg * 37, 'q'))) (void)out.finish();
        break;
      }
      case 3: {
        sqlserver::WaitLimits limits;
        limits.wake = (arg & 1) ? 3 : -1;
        conn.transport->setWaitLimits(limits);
        break;
      }
      case 4:  // on in the clear, as after a LOGIN7 that alone was encrypted; never in strict
        if (!strict) sqlserver::stopTls(conn);
        break;
      case 5:
        conn.transport->close();
        return;
      case 6:  // to the end of the stream
        for (int i = 0; i < (1 << 16) && readOnce(sizeof buffer); ++i) {
        }
        break;
    }
  }
  for (int i = 0; i < (1 << 16) && readOnce(sizeof buffer); ++i) {
  }
  conn.transport->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  serverContext();
  randomState = 1;
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  const uint8_t scriptByte = input.byte();
  const bool strict = scriptByte & kStrict;
  const std::string_view script = input.take(scriptByte & kScriptLengthMask);
  Server server(flags, input.rest(), strict);
  auto owned = std::make_unique<Peer>(server);
  Peer* const peer = owned.get();
  sqlserver::Connection& conn = fuzz::freshConnection(std::move(owned));
  if (flags & kSmallPackets) conn.packetSize = sqlserver::kMinPacketSize;
  server.setPacketSize(conn.packetSize);
  if (flags & kWakeable) conn.transport->setWaitLimits(sqlserver::WaitLimits{3, std::nullopt});

  const std::string serverName = serverNameOf(flags, strict);
  const Status started =
      strict ? sqlserver::startTlsFirst(conn, serverName, sqlserver::tlsPolicyFor(sqlserver::EncryptMode::Strict, trustFile))
             : sqlserver::startTls(conn, serverName);
  if (!started) {
    FUZZ_CHECK(conn.transport.get() == peer);
    constexpr std::string_view kFailed = "TLS Handshake failed: ";
    FUZZ_CHECK(started.error().size() > kFailed.size() && started.error().compare(0, kFailed.size(), kFailed) == 0);
  } else {
    FUZZ_CHECK(server.handshakeDone());
    FUZZ_CHECK(server.version() == TLS1_2_VERSION || (strict && server.version() == TLS1_3_VERSION));
    FUZZ_CHECK(server.alpn() == (strict ? "tds/8.0" : ""));
    FUZZ_CHECK(conn.transport.get() != peer);
    FUZZ_CHECK((flags & kServerNameMask) != 3);
    // Verified: only the name the certificate carries gets through.
    FUZZ_CHECK(!strict || (flags & kServerNameMask) == 0);
    const char* sni = server.serverName();
    if ((flags & kServerNameMask) == 0)
      FUZZ_CHECK(sni && serverName == sni);
    else
      FUZZ_CHECK(!sni);
    conn.transport = std::make_unique<Checked>(std::move(conn.transport), server);
    runClient(conn, script, strict);
  }
  conn.transport.reset();  // before the server it reads from
  ERR_clear_error();
  return 0;
}
