/*
 * Exercises startTls and stopTls on a Connection from two sides. Scripted transports replay fixed
 * server bytes, or fail a write, to pin down exact error texts and the bytes the client sends
 * first. The other tests run a real OpenSSL server on its own thread at the far end of a socket
 * pair, where handshake records travel in PRELOGIN messages and later records travel bare. The
 * server thread fills in plain strings and flags without locks, so a test joins it before reading
 * them. Declaration order matters too: the thread object comes last, so it is joined before the
 * server, the pair and the captured strings are destroyed.
 */
#include "sqlserver/wire/prelogin_tunnel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>

#include "sqlserver/wire/packet_reader.h"
#include "sqlserver/wire/packet_writer.h"
#include "sqlserver/net/tcp_transport.h"
#include "tests/support/fake_transport.h"
#include "tests/support/tds_packets.h"

namespace sqlserver {
namespace {

// ---- Failures, against a scripted stream -----------------------------------

struct ScriptedHandshake {
  explicit ScriptedHandshake(std::string serverBytes) {
    auto t = std::make_unique<testing::FakeTransport>(std::move(serverBytes));
    transport = t.get();
    conn.transport = std::move(t);
  }
  Connection conn;
  // Borrowed pointer to the fake that conn.transport was given. The tests read it after startTls
  // has returned, so the fake has to stay alive through a failed handshake.
  testing::FakeTransport* transport;
};

TEST(TlsHandshake, ClientHelloTravelsInOnePreloginMessage) {
  // The empty script gives end of stream on the first read, so the client gets no further than its
  // first message and written() holds just that.
  ScriptedHandshake run("");
  Status s = startTls(run.conn, "db1.example");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "TLS Handshake failed: Cannot read handshake packet: EOF");
  const std::string sent = run.transport->written();
  ASSERT_GT(sent.size(), 8u);
  EXPECT_EQ(sent.substr(0, 2), "\x12\x01");                     // PRELOGIN, end of message
  // The big-endian length in the header counts the header too: bytes 01 05 mean 261 in all.
  // Equality with everything written shows that a single packet was sent.
  EXPECT_EQ(size_t{uint8_t(sent[2])} << 8 | uint8_t(sent[3]), sent.size());
  EXPECT_EQ(sent[8], '\x16');                                   // a TLS handshake record
  EXPECT_NE(sent.find("db1.example"), std::string::npos);       // SNI
}

TEST(TlsHandshake, NoServerNameIndicationForIpLiterals) {
  for (const char* ip : {"127.0.0.1", "::1"}) {
    ScriptedHandshake run("");
    // Failure is expected here, as the script is empty. What counts is the ClientHello recorded
    // before it, which must not contain the address as text.
    EXPECT_FALSE(startTls(run.conn, ip).ok());
    EXPECT_EQ(run.transport->written().find(ip), std::string::npos) << ip;
  }
}

TEST(TlsHandshake, FailuresNameTheirCause) {
  // Each answer gets one layer further than a plain end of stream. The 9-byte cut leaves the
  // 8-byte header and one of three payload bytes. The oversized case is a header alone, announcing
  // 0x2000 = 8192 bytes, and needs its explicit length of 8 because the literal contains zero
  // bytes. The HTTP text is framed correctly, so it passes the packet layer and OpenSSL is the one
  // to reject it.
  const struct {
    const char* what;
    std::string answer;
    std::string error;
  } cases[] = {
      {"a reply instead of PRELOGIN", testing::reply("\x16"),
       "TLS Handshake failed: unexpected packet 4, expecting prelogin"},
      {"closed inside a packet", testing::message(kPacketPrelogin, "\x16\x03\x03").substr(0, 9),
       "TLS Handshake failed: Cannot read handshake packet: unexpected EOF"},
      {"a packet longer than the packet size", std::string("\x12\x01\x20\x00\x00\x00\x01\x00", 8),
       "TLS Handshake failed: Cannot read handshake packet: Invalid packet size, it is longer than buffer size"},
      {"no TLS records in the PRELOGIN message", testing::message(kPacketPrelogin, "HTTP/1.1 400 Bad Request\r\n"),
       "TLS Handshake failed: error:0A00010B:SSL routines::wrong version number"},
  };
  for (const auto& c : cases) {
    ScriptedHandshake run(c.answer);
    Status s = startTls(run.conn, "db1");
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error(), c.error) << c.what;
  }
}

TEST(TlsHandshake, AFailedWriteIsReported) {
  ScriptedHandshake run("");
  // Set before startTls so that the very first write, the ClientHello, fails. The transport's own
  // text must come through behind the handshake prefix.
  run.transport->writeError = "write tcp 10.0.0.1:1433: broken pipe";
  Status s = startTls(run.conn, "db1");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "TLS Handshake failed: Cannot send handshake packet: write tcp 10.0.0.1:1433: broken pipe");
}

// ---- A real handshake with an in-process OpenSSL server ---------------------

// Key and self-signed certificate made once per test program.
struct ServerIdentity {
  ServerIdentity() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // This points into the certificate, so adding an entry changes the subject in place and the
    // name must not be freed separately. Using it as issuer as well makes the certificate
    // self-signed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tdstest"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers the fields set above; changing one
    // afterwards would invalidate it.
    X509_sign(cert, key, EVP_sha256());
  }
  ~ServerIdentity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key;
  X509* cert;
};

const ServerIdentity& identity() {
  static const ServerIdentity id;
  return id;
}

// The server end of a socket pair: TLS over memory BIOs, handshake records
// framed in PRELOGIN messages as SQL Server does.
class TdsTlsServer {
 public:
  TdsTlsServer(int fd, int maxVersion) : fd_(fd) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_max_proto_version(ctx_, maxVersion);
    // A TLS 1.3 server would otherwise send session tickets after the handshake, adding records
    // that no test asks for.
    SSL_CTX_set_num_tickets(ctx_, 0);
    SSL_CTX_use_certificate(ctx_, identity().cert);
    SSL_CTX_use_PrivateKey(ctx_, identity().key);
    // The unary plus turns the captureless lambda into a plain function pointer for the C API. It
    // runs inside SSL_do_handshake on the server's thread. A client that sends no name yields a
    // null pointer, stored as an empty string.
    SSL_CTX_set_tlsext_servername_callback(ctx_, +[](SSL* ssl, int*, void* self) {
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      static_cast<TdsTlsServer*>(self)->serverName = name ? name : "";
      return SSL_TLSEXT_ERR_OK;
    });
    // The context keeps this raw pointer for the callback, so the object must stay at the same
    // address while the handshake runs.
    SSL_CTX_set_tlsext_servername_arg(ctx_, this);
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // Ownership of both BIOs passes to ssl_, which is why the destructor frees neither. in_ and
    // out_ remain usable until SSL_free.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
  }
  ~TdsTlsServer() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }

  // Runs the handshake; `appDataAfter` goes out encrypted right behind the last handshake
  // message, in the same write.
  bool handshake(const std::string& appDataAfter = "") {
    // OpenSSL never touches the socket: it consumes what is in in_ and leaves its output in out_.
    // WANT_READ means it needs more from the client, so the loop sends what is pending, waits for
    // a whole PRELOGIN message and feeds its payload back in.
    for (;;) {
      const int rc = SSL_do_handshake(ssl_);
      if (rc == 1) break;
      if (SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) return false;
      sendAll(inPrelogin(drain()));
      std::string data;
      if (!readPreloginData(data)) return false;
      BIO_write(in_, data.data(), static_cast<int>(data.size()));
    }
    std::string last = drain();
    // In a full TLS 1.2 handshake the server speaks last, so its final records are still waiting
    // in out_ when the loop ends.
    std::string wire = last.empty() ? "" : inPrelogin(last);
    if (!appDataAfter.empty()) {
      // These records are added after the framing, so they follow the PRELOGIN message bare, as
      // all traffic after the handshake does.
      SSL_write(ssl_, appDataAfter.data(), static_cast<int>(appDataAfter.size()));
      wire += drain();
    }
    sendAll(wire);
    version = SSL_get_version(ssl_);
    return true;
  }

  // Decrypted bytes; empty at the end of the stream (closeNotify tells how).
  std::string readPlain() {
    // SSL_read is tried before the socket because in_ may still hold records from an earlier recv.
    // 16384 bytes is the largest plaintext of one TLS record, and a call returns at most one
    // record's data, so longer input takes repeated calls.
    char buf[16384];
    for (;;) {
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) return std::string(buf, static_cast<size_t>(n));
      if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) {
        closeNotify = true;
        return "";
      }
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) return "";
      BIO_write(in_, buf, static_cast<int>(got));
    }
  }
  // Bytes straight off the socket, for what follows TLS.
  std::string readRaw(size_t n) {
    // An empty memory BIO returns a negative count, which the max turns into 0. If the stream ends
    // early, the result is shorter than n.
    std::string out(n, '\0');
    size_t have = 0;
    // Bytes the TLS layer already took in come first.
    have += static_cast<size_t>(std::max(0, BIO_read(in_, out.data(), static_cast<int>(n))));
    while (have < n) {
      const ssize_t got = ::recv(fd_, out.data() + have, n - have, 0);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    out.resize(have);
    return out;
  }
  // Ends the server's side of the stream, so a client waiting for more fails.
  void hangUp() { ::shutdown(fd_, SHUT_WR); }
  void writePlain(const std::string& data) {
    // The memory BIO grows as needed, so one call takes all the data, split into records: 40000
    // bytes need at least three.
    SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
    sendAll(drain());
  }

  std::string serverName;
  std::string version;
  bool closeNotify = false;

 private:
  std::string drain() {
    std::string out;
    char buf[4096];
    int n;
    while ((n = BIO_read(out_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  static std::string inPrelogin(const std::string& records) { return testing::message(kPacketPrelogin, records); }
  void sendAll(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would end
      // the whole test program. Errors just stop the sending; callers are not told.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  bool recvAll(char* into, size_t n) {
    for (size_t have = 0; have < n;) {
      const ssize_t got = ::recv(fd_, into + have, n - have, 0);
      if (got <= 0) return false;
      have += static_cast<size_t>(got);
    }
    return true;
  }
  // Joins the payloads of packets until one carries the end-of-message bit, so a flight split over
  // several packets comes back whole. The length includes the 8-byte header: 00 0B means 11,
  // leaving 3 payload bytes. A different packet type or an early end of stream gives false.
  bool readPreloginData(std::string& data) {
    for (;;) {
      char header[8];
      if (!recvAll(header, 8) || header[0] != kPacketPrelogin) return false;
      const size_t length = size_t{uint8_t(header[2])} << 8 | uint8_t(header[3]);
      std::string part(length - 8, '\0');
      if (!recvAll(part.data(), part.size())) return false;
      data += part;
      if (header[1] & kStatusEndOfMessage) return true;
    }
  }

  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
};

struct Pair {
  Pair() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    conn.transport = std::make_unique<TcpTransport>(fds[0], "test server");
    serverFd = fds[1];
  }
  Connection conn;
  // A bare descriptor that Pair does not close; the TdsTlsServer built on it does.
  int serverFd;
};

// Runs the server's script beside the test; when the test ends early, the
// client's end is closed first so the server cannot wait forever.
class ServerThread {
 public:
  // The script starts running at once, so whatever it captures must be declared before this
  // object.
  ServerThread(Pair& pair, std::function<void()> script) : pair_(pair), thread_(std::move(script)) {}
  ~ServerThread() { join(); }
  void join() {
    if (!thread_.joinable()) return;
    // Only a failed test closes the client's end here. A passing test may still want to read from
    // the connection after joining.
    if (::testing::Test::HasFailure() && pair_.conn.transport) pair_.conn.transport->close();
    thread_.join();
  }

 private:
  Pair& pair_;
  std::thread thread_;
};

std::string readMessage(Connection& conn) {
  PacketReader in(conn);
  std::string data;
  // Errors come back as text, so a failed comparison in a test prints the cause.
  if (Status s = in.beginMessage(); !s) return "failed: " + s.error();
  if (Status s = in.readMessageData(data, 1 << 20); !s) return "failed: " + s.error();
  return data;
}

Status sendMessage(Connection& conn, uint8_t type, std::string_view data) {
  PacketWriter out(conn);
  out.begin(type);
  if (Status s = out.append(data); !s) return s;
  return out.finish();
}

// The parameter is the highest version the server would accept.
class TlsSession : public ::testing::TestWithParam<int> {};

TEST_P(TlsSession, PacketsTravelInsideTlsAfterTheHandshakeAndCloseSendsCloseNotify) {
  Pair pair;
  TdsTlsServer server(pair.serverFd, GetParam());
  std::string request;
  ServerThread serverSide(pair, [&] {
    if (!server.handshake()) return;
    request = server.readPlain();
    server.writePlain(testing::reply(std::string(40000, 'r')));
    // Blocks until the client closes, so the test must close its transport before joining.
    server.readPlain();  // until close_notify
  });

  Status started = startTls(pair.conn, "db1.example");
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(sendMessage(pair.conn, kPacketSqlBatch, "SELECT 1").ok());
  // Raised before reading, since a packet longer than the connection's packet size is refused and
  // this reply is large.
  pair.conn.packetSize = kMaxPacketSize;
  EXPECT_EQ(readMessage(pair.conn), std::string(40000, 'r'));
  pair.conn.transport->close();
  serverSide.join();

  // The client offers no more than TLS 1.2, even to a server that could do 1.3.
  EXPECT_EQ(server.version, "TLSv1.2");
  EXPECT_EQ(server.serverName, "db1.example");
  EXPECT_EQ(request, testing::message(kPacketSqlBatch, "SELECT 1"));
  EXPECT_TRUE(server.closeNotify);
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsSession, ::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION));

TEST(TlsTransport, RecordsReadAheadWithTheLastHandshakeMessageAreNotLost) {
  Pair pair;
  TdsTlsServer server(pair.serverFd, TLS1_2_VERSION);
  ServerThread serverSide(pair, [&] {
    server.handshake(testing::reply("early"));
    // If the client dropped the early records, its read would meet the end of the stream and fail
    // instead of waiting forever.
    server.hangUp();
  });
  Status started = startTls(pair.conn, "db1");
  // Once the thread is done, everything the server will ever send has been sent, so the read below
  // depends only on what the client kept.
  serverSide.join();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(readMessage(pair.conn), "early");
}

// The stream beneath TLS, whose next write can be made to fail once.
class FlakyWrites : public Transport {
 public:
  explicit FlakyWrites(std::unique_ptr<Transport> below) : below_(std::move(below)) {}
  Status writeAll(std::string_view bytes) override {
    // The exchange clears the flag as it tests it, so one write fails and later ones pass. The
    // failing write hands nothing to the stream below.
    if (std::exchange(failNext, false)) return fail("write tcp 10.0.0.1:1433: i/o timeout");
    return below_->writeAll(bytes);
  }
  Result<size_t> readSome(uint8_t* into, size_t capacity) override { return below_->readSome(into, capacity); }
  void close() override { below_->close(); }
  bool failNext = false;

 private:
  std::unique_ptr<Transport> below_;
};

TEST(TlsTransport, AWriteAfterAFailedOneFailsRatherThanSendStaleBytes) {
  Pair pair;
  auto flaky = std::make_unique<FlakyWrites>(std::move(pair.conn.transport));
  // Kept because ownership moves into the connection on the next line, and the flag has to be set
  // after the handshake.
  FlakyWrites& below = *flaky;
  pair.conn.transport = std::move(flaky);
  TdsTlsServer server(pair.serverFd, TLS1_2_VERSION);
  std::string received;
  ServerThread serverSide(pair, [&] {
    if (!server.handshake()) return;
    // Gathers every decrypted byte until close_notify or the end of the stream, so anything that
    // slipped out after the failure would show up.
    for (std::string part; !(part = server.readPlain()).empty();) received += part;
  });
  ASSERT_TRUE(startTls(pair.conn, "db1").ok());
  below.failNext = true;
  Status attention = sendMessage(pair.conn, kPacketAttention, "");
  ASSERT_FALSE(attention.ok());
  EXPECT_EQ(attention.error(), "write tcp 10.0.0.1:1433: i/o timeout");
  // The record of the failed write never went out; it must not go out now in
  // place of the first bytes of this message, which is reported sent.
  Status batch = sendMessage(pair.conn, kPacketSqlBatch, "SELECT 1");
  EXPECT_FALSE(batch.ok());
  pair.conn.transport->close();
  serverSide.join();
  EXPECT_EQ(received, "");
}

TEST(TlsTransport, StoppingTlsGoesOnInTheClearWithoutCloseNotify) {
  Pair pair;
  TdsTlsServer server(pair.serverFd, TLS1_2_VERSION);
  std::string login, after;
  ServerThread serverSide(pair, [&] {
    if (!server.handshake()) return;
    login = server.readPlain();
    // Clear bytes carry no TLS record boundaries, so the server asks for the exact size of the
    // expected message. Some may already sit in in_, taken in together with the login record.
    after = server.readRaw(testing::message(kPacketSqlBatch, "clear").size());
  });
  ASSERT_TRUE(startTls(pair.conn, "db1").ok());
  ASSERT_TRUE(sendMessage(pair.conn, kPacketLogin7, "secret login").ok());
  stopTls(pair.conn);
  ASSERT_TRUE(sendMessage(pair.conn, kPacketSqlBatch, "clear").ok());
  serverSide.join();
  EXPECT_EQ(login, testing::message(kPacketLogin7, "secret login"));
  // A close_notify sent by stopTls would arrive ahead of the clear packet and spoil this
  // comparison.
  EXPECT_EQ(after, testing::message(kPacketSqlBatch, "clear"));
  EXPECT_FALSE(server.closeNotify);
}

}  // namespace
}  // namespace sqlserver
