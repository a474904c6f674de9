// Broken and hostile server bytes end the response with a failure: no crash,
// no endless loop, no allocation sized by a claimed length.
#include <gtest/gtest.h>

#include <random>

#include "sqlserver/wire/response_reader.h"
#include "tests/support/fake_transport.h"
#include "tests/support/hex_fixture.h"
#include "tests/support/tds_bytes.h"
#include "tests/support/tds_packets.h"

namespace sqlserver {
namespace {

using namespace sqlserver::testing;

// Reads responses from `stream` until one fails (the connection is then given
// up) or every byte is read; returns how many items were produced, or -1 when
// the reader did not come to an end.
int drain(const std::string& stream, std::string* lastFailure = nullptr) {
  Connection conn;
  auto transport = std::make_unique<FakeTransport>(stream);
  FakeTransport* fake = transport.get();
  conn.transport = std::move(transport);
  ResponseReader reader(conn, [](std::string_view) {});
  ResponseItem item;
  int items = 0;
  for (int response = 0; response < 100; ++response) {
    reader.begin();
    bool failed = false;
    for (reader.next(item); item.kind != ItemKind::End; reader.next(item)) {
      if (++items > 100000) return -1;
      if (item.kind == ItemKind::Failure) {
        failed = true;
        if (lastFailure) *lastFailure = item.failure;
      }
    }
    if (failed) return items;
    if (fake->pos == fake->input.size() && conn.incoming.start == conn.incoming.end) return items;
  }
  return -1;
}

std::vector<std::string> tokenStreams() {
  std::string varcharRow = loadHexFixture("real-server/11-sqlbatch-response-varchar-foo-bar.hex").substr(8);
  std::string nbcRows = loadHexFixture("real-server/10-nbcrow-and-row-mixed-nulls.hex").substr(8);
  std::string login = loadHexFixture("real-server/13-login-response-sql2017-tokens.hex");
  std::string error = loadHexFixture("real-server/14-error-207-invalid-column.hex") + done(kDoneError);
  std::string routing = loadHexFixture("real-server/21-envchange-routing-constructed.hex") + done(0);
  std::string tokens = loadHexFixture("real-server/20-token-fragments-r2dbc.hex");
  std::string returnValueOrder = tokens.substr(0x34, 0x4b - 0x34) + done(0);
  return {varcharRow, nbcRows, login, error, routing, returnValueOrder};
}

TEST(HostileResponse, EveryTruncationFailsAsEndOfData) {
  for (const std::string& tokens : tokenStreams()) {
    for (size_t cut = 0; cut < tokens.size(); ++cut) {
      std::string failure;
      ASSERT_GE(drain(reply(tokens.substr(0, cut)), &failure), 0) << "cut " << cut;
      EXPECT_EQ(failure, "EOF") << "cut " << cut;
    }
  }
}

TEST(HostileResponse, CorruptedBytesNeverCrashOrHang) {
  std::mt19937 random(20240611);
  for (const std::string& tokens : tokenStreams()) {
    std::string stream = reply(tokens, 40);  // several packets, so headers get hit too
    for (int round = 0; round < 3000; ++round) {
      std::string broken = stream;
      int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) {
        broken[random() % broken.size()] = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
      }
      ASSERT_GE(drain(broken), 0) << "round " << round;
    }
  }
}

TEST(HostileResponse, ClaimedCountsAndLengthsAllocateNothingAhead) {
  Connection conn;
  // 65534 columns announced, one sent.
  std::string stream = reply("\x81" + u16(0xFFFE) + u32(0) + u16(1) + "\x38" + bVarchar("n"));
  conn.transport = std::make_unique<FakeTransport>(stream);
  ResponseReader reader(conn);
  reader.begin();
  ResponseItem item;
  reader.next(item);
  EXPECT_EQ(item.failure, "EOF");
  EXPECT_LT(conn.columns.capacity(), 64u);

  // A feature acknowledgement claiming 4 GiB of data.
  std::string failure;
  EXPECT_GE(drain(reply("\xAE\x01" + u32(0xFFFFFFFF) + "abc"), &failure), 0);
  EXPECT_EQ(failure, "EOF");
}

}  // namespace
}  // namespace sqlserver
