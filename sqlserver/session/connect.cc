#include "sqlserver/session/connect.h"

#include <openssl/crypto.h>

#include <chrono>

#include "sqlserver/net/dial.h"
#include "sqlserver/net/instance_lookup.h"
#include "sqlserver/session/login.h"
#include "sqlserver/session/login7.h"
#include "sqlserver/auth/ntlm.h"
#include "sqlserver/wire/packet_reader.h"
#include "sqlserver/wire/packet_writer.h"
#include "sqlserver/session/encryption.h"
#include "sqlserver/session/prelogin.h"
#include "sqlserver/session/server_settings.h"
#include "sqlserver/wire/prelogin_tunnel.h"

namespace sqlserver {
namespace {

// A server set to strict encryption answers a PRELOGIN in the clear with TLS,
// or hangs up; the failure says so. `answer`: what arrived of the answer.
Failure withStrictHint(const Status& failed, std::string_view answer, EncryptMode mode) {
  return fail(failed.error() + strictServerHint(mode, answer, failed.kind()), failed.kind());
}

// The bytes a failed read left unconsumed.
std::string_view unread(const IncomingBuffer& in) {
  return {reinterpret_cast<const char*>(in.bytes.get() + in.start), in.end - in.start};
}

Result<uint8_t> exchangePrelogin(Connection& conn, std::string_view instance, EncryptMode mode) {
  PacketWriter out(conn);
  out.begin(kPacketPrelogin);
  Status sent = out.append(buildPrelogin(instance, preloginEncryptionRequest(mode)));
  if (sent) sent = out.finish();
  if (!sent) return sent.failure();

  PacketReader in(conn);
  if (Status s = in.beginMessage(); !s) return withStrictHint(s, unread(conn.incoming), mode);
  // "respones" stays misspelt: failure texts are output that callers match
  // byte for byte, and this one has always read so.
  if (in.messageType() != kPacketReply)
    return withStrictHint(fail("Invalid respones, expected packet type 4, PRELOGIN RESPONSE"),
                          std::string(1, static_cast<char>(in.messageType())), mode);
  std::string answer;
  if (Status s = in.readMessageData(answer, kMaxPreloginAnswer); !s) return s.failure();
  return readPreloginEncryption(answer);
}

// Under strict, TLS is in place before PRELOGIN, whatever the answer. By
// default ENCRYPT_NOT_SUP keeps everything in the clear and any other answer
// gets TLS, for LOGIN7 alone (ENCRYPT_OFF) or for the rest of the connection;
// require and verify accept only the answers that encrypt everything.
Status startEncryption(Connection& conn, const ServerSettings& s, uint8_t serverEncryption,
                       const std::string& host) {
  if (s.encrypt == EncryptMode::Strict) return Status::success();
  if (Status accepted = checkServerEncryption(s.encrypt, serverEncryption); !accepted) return accepted;
  if (serverEncryption == kEncryptNotSupported) return Status::success();
  return startTls(conn, host, tlsPolicyFor(s.encrypt, s.trustFile));
}

std::unique_ptr<SspiAuthenticator> makeAuthenticator(const ServerSettings& s) {
  if (!s.windowsAuth) return nullptr;
  return std::make_unique<NtlmAuthenticator>(ntlm::Credentials{s.domain, s.user, s.password, workstationName()});
}

Login7Request loginRequest(const ServerSettings& s, const std::string& host, SspiAuthenticator* sspi,
                           std::string initialSspi) {
  Login7Request r;
  r.hostName = workstationName();
  r.serverName = host;
  r.database = s.database;
  if (sspi) {
    r.integratedSecurity = true;
    r.sspi = std::move(initialSspi);
  } else {
    r.userName = s.user;
    r.password = s.password;
  }
  return r;
}

// Dial to the end of the login on one host.
Result<std::unique_ptr<Connection>> loginOnce(const ServerSettings& s, const std::string& host, uint16_t port,
                                              std::string_view instance, Deadline deadline,
                                              const WarningSink& warn, const Dialer& dial) {
  auto tcp = dial(host, port, deadline);
  if (!tcp) return tcp.failure();
  auto conn = std::make_unique<Connection>();
  conn->transport = std::move(tcp.value());

  if (s.encrypt == EncryptMode::Strict) {
    if (Status t = startTlsFirst(*conn, host, tlsPolicyFor(s.encrypt, s.trustFile)); !t) return t.failure();
  }
  auto encryption = exchangePrelogin(*conn, instance, s.encrypt);
  if (!encryption) return encryption.failure();
  if (Status s2 = startEncryption(*conn, s, *encryption, host); !s2) return s2.failure();

  std::unique_ptr<SspiAuthenticator> sspi = makeAuthenticator(s);
  std::string initialSspi;
  if (sspi) {
    auto first = sspi->initialMessage();
    if (!first) return first.failure();
    initialSspi = std::move(first.value());
  }
  Login7Request request = loginRequest(s, host, sspi.get(), std::move(initialSspi));
  Status sent = sendLogin7(*conn, request);
  OPENSSL_cleanse(request.password.data(), request.password.size());
  if (!sent) return sent.failure();
  // ENCRYPT_OFF protects LOGIN7 alone; the server reads on in the clear. The
  // login response has not been read yet, so nothing is read ahead.
  if (*encryption == kEncryptOff && s.encrypt == EncryptMode::Default) stopTls(*conn);

  if (Status s3 = readLoginResponse(*conn, sspi.get(), warn); !s3) return s3.failure();
  return conn;
}

}  // namespace

Result<std::unique_ptr<Connection>> connectToServer(const ConnectionSettings& settings, WarningSink warn) {
  return connectToServer(settings, std::move(warn),
                         [](const std::string& host, uint16_t port, Deadline deadline)
                             -> Result<std::unique_ptr<Transport>> {
                           auto tcp = dialHost(host, port, deadline);
                           if (!tcp) return tcp.failure();
                           return std::unique_ptr<Transport>(std::move(tcp.value()));
                         });
}

Result<std::unique_ptr<Connection>> connectToServer(const ConnectionSettings& settings, WarningSink warn,
                                                    const Dialer& dial) {
  auto s = interpretSettings(settings);
  if (!s) return s.failure();
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectTimeLimitSeconds);

  std::string instance = s->instance;
  uint16_t port = s->dialPort();
  if (!s->instance.empty() && s->port == 0) {
    instance = upperInstanceName(instance);
    auto found = lookupInstancePort(s->host, instance, deadline);
    if (!found) return found.failure();
    port = *found;
  }

  std::string host = s->host;
  for (int hop = 0; hop <= kMaxRoutingHops; ++hop) {
    auto conn = loginOnce(*s, host, port, instance, deadline, warn, dial);
    if (!conn) return conn.failure();
    if (!(*conn)->routing.present()) return conn;
    host = (*conn)->routing.server;
    port = (*conn)->routing.port;
    closeConnection(**conn);
  }
  return fail("Login error: the server redirected the login more than " + std::to_string(kMaxRoutingHops) +
              " times");
}

void closeConnection(Connection& conn) {
  if (conn.transport) conn.transport->close();
}

}  // namespace sqlserver
