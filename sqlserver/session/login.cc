/*
 * Sends LOGIN7, then reads responses until the server decides the login. After sendLogin7,
 * readLoginResponse loops over readOneResponse, which answers SSPI tokens on the same connection
 * and stores the login acknowledgement in it. Success takes both a Done item that reports no
 * failure and an acknowledgement.
 */
#include "sqlserver/session/login.h"

#include <openssl/crypto.h>

#include "sqlserver/wire/packet_writer.h"

namespace sqlserver {
namespace {

// The bytes are overwritten first because clear() only resets the length and would leave them in
// memory.
void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

Status sendSspi(Connection& conn, std::string_view data) {
  PacketWriter out(conn);
  out.begin(kPacketSspi);
  if (Status s = out.append(data); !s) return s;
  return out.finish();
}

// What one response contributed to the login.
enum class Step { Decided, NextResponse };

Result<Step> readOneResponse(ResponseReader& reader, Connection& conn, SspiAuthenticator* sspi,
                             bool& acknowledged) {
  ResponseItem item;
  reader.begin();
  for (reader.next(item); item.kind != ItemKind::End; reader.next(item)) {
    switch (item.kind) {
      case ItemKind::Sspi: {
        // A null sspi means a user name and password login, which has no token exchange to
        // continue.
        if (!sspi) return fail("Login error: unexpected SSPI token from the server");
        auto answer = sspi->answer(item.sspi);
        if (!answer) return answer.failure();
        if (!answer->empty()) {
          if (Status s = sendSspi(conn, *answer); !s) return s.failure();
        }
        break;
      }
      case ItemKind::LoginAck:
        acknowledged = true;
        conn.loginAck = item.loginAck;
        break;
      case ItemKind::Failure:
        return fail("Login error: " + item.failure);
      case ItemKind::Done:
        if (doneFailed(item)) return fail("Login error: " + doneFailureText(item.errors));
        return Step::Decided;
      default:
        break;
    }
  }
  // The response ended without a Done item, as when it carried only an SSPI token, so the caller
  // reads another.
  return Step::NextResponse;
}

}  // namespace

Status sendLogin7(Connection& conn, const Login7Request& request) {
  auto record = buildLogin7(request);
  if (!record) return record.failure();
  PacketWriter out(conn);
  out.begin(kPacketLogin7);
  Status sent = out.append(*record);
  if (sent) sent = out.finish();
  // Runs before the send's result is returned, so a failed send also leaves no password in the
  // record.
  wipe(*record);
  // The packet buffer still holds the record's last packet.
  OPENSSL_cleanse(conn.outgoing.get(), kMaxPacketSize);
  return sent;
}

Status readLoginResponse(Connection& conn, SspiAuthenticator* sspi, WarningSink warn) {
  ResponseReader reader(conn, std::move(warn));
  bool acknowledged = false;
  for (;;) {
    auto step = readOneResponse(reader, conn, sspi, acknowledged);
    if (!step) return step.failure();
    if (*step == Step::Decided) break;
  }
  if (!acknowledged) return fail("Login failed");
  return Status::success();
}

}  // namespace sqlserver
