#include "sqlserver/net/tls_transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <utility>

#include "sqlserver/net/certificate_check.h"

namespace sqlserver {
namespace {

TlsStream& streamOf(BIO* bio) { return *static_cast<TlsStream*>(BIO_get_data(bio)); }

int streamWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  TlsStream& s = streamOf(bio);
  if (length <= 0) return 0;
  if (Status sent = s.below->writeAll(std::string_view(data, static_cast<size_t>(length))); !sent) {
    s.error = sent.failure();
    return -1;
  }
  return length;
}

// Blocking reads: -1 is a failure with s.error set, 0 the end of the stream.
int streamRead(BIO* bio, char* into, int capacity) {
  BIO_clear_retry_flags(bio);
  TlsStream& s = streamOf(bio);
  if (capacity <= 0) return 0;
  Result<size_t> got = s.below->readSome(reinterpret_cast<uint8_t*>(into), static_cast<size_t>(capacity));
  if (!got) {
    s.error = got.failure();
    // Read as "try again later", not as a broken stream: TLS keeps its
    // state, so ATTENTION can still be sent through it.
    if (got.kind() == FailureKind::StopRequested) BIO_set_retry_read(bio);
    return -1;
  }
  return static_cast<int>(*got);
}

long streamControl(BIO*, int command, long, void*) {
  // Writes go out as they are made; a stream that holds them back sends them
  // when it is next read.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int streamCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* streamMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "transport");
    if (!m) return m;
    BIO_meth_set_write(m, streamWrite);
    BIO_meth_set_read(m, streamRead);
    BIO_meth_set_ctrl(m, streamControl);
    BIO_meth_set_create(m, streamCreate);
    return m;
  }();
  return method;
}

std::string openSslErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

TlsTransport::TlsTransport(std::unique_ptr<Transport> below) : below_(std::move(below)) {
  stream_.below = below_.get();
}

TlsTransport::~TlsTransport() {
  SSL_free(ssl_);  // frees the BIO too
  SSL_CTX_free(ctx_);
}

Failure TlsTransport::failureOf(int rc) {
  const int kind = SSL_get_error(ssl_, rc);  // reads the error queue, so first
  if (stream_.error) {
    ERR_clear_error();
    return *std::exchange(stream_.error, std::nullopt);
  }
  std::string text = openSslErrorText();
  if (!text.empty()) return fail(std::move(text));
  if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN) return fail("EOF", FailureKind::EndOfStream);
  return fail("TLS error " + std::to_string(kind));
}

Status TlsTransport::handshake(const std::string& serverName, const TlsPolicy& policy) {
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) return fail(openSslErrorText());
  // SQL Server most often presents a self-signed certificate: unless the user
  // asks for a check, any certificate is accepted.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
  // A server that drops the connection without close_notify reads as the end
  // of the stream, as over plain TCP; TDS framing notices a cut message.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // TDS 7.x wraps the handshake in PRELOGIN messages, a framing defined for
  // TLS up to 1.2: a server that picks 1.3 there answers in ways the login
  // cannot follow, so 1.3 is offered only where no framing is in the way.
  const int range = policy.allowTls13 ? SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION)
                                      : SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
  if (range != 1) return fail(openSslErrorText());
  ssl_ = SSL_new(ctx_);
  BIO* bio = streamMethod() ? BIO_new(streamMethod()) : nullptr;
  if (!ssl_ || !bio) {
    BIO_free(bio);
    return fail(openSslErrorText());
  }
  BIO_set_data(bio, &stream_);
  SSL_set_bio(ssl_, bio, bio);
  if (Status set = configure(serverName, policy); !set) return set;
  SSL_set_connect_state(ssl_);

  const int rc = SSL_do_handshake(ssl_);
  if (rc != 1) {
    if (!refusal_.reason.empty()) {
      ERR_clear_error();
      stream_.error.reset();
      return fail(refusal_.reason);
    }
    return failureOf(rc);
  }
  open_ = true;
  return Status::success();
}

Status TlsTransport::configure(const std::string& serverName, const TlsPolicy& policy) {
  // RFC 6066: SNI carries host names only.
  if (!serverName.empty() && !isIpLiteral(serverName) && SSL_set_tlsext_host_name(ssl_, serverName.c_str()) != 1)
    return fail(openSslErrorText());
  if (!policy.alpn.empty()) {
    if (policy.alpn.size() > 255) return fail("ALPN protocol name too long");
    std::string wire(1, static_cast<char>(policy.alpn.size()));
    wire += policy.alpn;
    // The one OpenSSL call that returns 0 for success.
    if (SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size())) != 0)
      return fail(openSslErrorText());
  }
  if (!policy.verify) return Status::success();
  return requireVerifiedCertificate(ctx_, ssl_, serverName, policy.trustFile, refusal_);
}

Status TlsTransport::writeAll(std::string_view bytes) {
  // OpenSSL keeps the record a failed write left unsent and sends it on the
  // next write, counted as that write's first bytes when the buffer is the
  // same: the peer would get stale bytes in place of new ones.
  if (writeFailure_) return *writeFailure_;
  while (!bytes.empty()) {
    ERR_clear_error();
    size_t written = 0;
    const int rc = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
    if (rc != 1) {
      writeFailure_ = failureOf(rc);
      return *writeFailure_;
    }
    bytes.remove_prefix(written);
  }
  return Status::success();
}

Result<size_t> TlsTransport::readSome(uint8_t* into, size_t capacity) {
  ERR_clear_error();
  size_t got = 0;
  const int rc = SSL_read_ex(ssl_, into, capacity, &got);
  if (rc == 1) return got;
  const int kind = SSL_get_error(ssl_, rc);
  if (kind == SSL_ERROR_ZERO_RETURN) return size_t{0};
  if (kind == SSL_ERROR_WANT_READ && stream_.error && stream_.error->kind == FailureKind::StopRequested)
    return *std::exchange(stream_.error, std::nullopt);
  if (kind == SSL_ERROR_SYSCALL && !stream_.error && ERR_peek_error() == 0) return size_t{0};
  return failureOf(rc);
}

void TlsTransport::setWaitLimits(const WaitLimits& limits) {
  if (below_) below_->setWaitLimits(limits);
}

void TlsTransport::close() {
  if (open_) {
    open_ = false;
    ERR_clear_error();
    SSL_shutdown(ssl_);  // close_notify; the peer's answer is not awaited
    ERR_clear_error();
  }
  if (below_) below_->close();
}

std::unique_ptr<Transport> TlsTransport::releaseStream() {
  open_ = false;
  stream_.below = nullptr;
  return std::move(below_);
}

}  // namespace sqlserver
