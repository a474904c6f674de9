/*
 * Sends batches over an in-memory transport and checks the bytes written: against a capture, at
 * the transaction descriptor's offset, and at the packet boundaries. Each test builds its own
 * Batch, adjusts the connection before sending, then reads the transport.
 */
#include "sqlserver/session/sql_batch.h"

#include <gtest/gtest.h>

#include "tests/support/fake_transport.h"
#include "tests/support/hex_fixture.h"

namespace sqlserver {
namespace {

using testing::FakeTransport;

struct Batch {
  Batch() {
    auto t = std::make_unique<FakeTransport>();
    // Taken before the move: the connection owns the transport afterwards, and this pointer is
    // valid only while it does.
    transport = t.get();
    conn.transport = std::move(t);
  }
  Connection conn;
  FakeTransport* transport;
  std::string scratch;
};

TEST(SqlBatch, MatchesTheCapturedBatch) {
  Batch b;
  ASSERT_TRUE(sendSqlBatch(b.conn, "select 5*6", b.scratch).ok());
  std::string expected = testing::loadHexFixture("real-server/06-sqlbatch-client-allheaders-pytds.hex");
  expected[6] = 1;  // this client numbers packets from 1
  EXPECT_EQ(b.transport->written(), expected);
}

TEST(SqlBatch, CarriesTheTransactionDescriptorOfTheConnection) {
  Batch b;
  b.conn.transactionDescriptor = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(sendSqlBatch(b.conn, "x", b.scratch).ok());
  // Skips the 8-byte packet header, then 10 bytes of total length (4), header length (4) and
  // header type (2).
  EXPECT_EQ(b.transport->written().substr(8 + 10, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
}

TEST(SqlBatch, LongTextIsCutAtThePacketSize) {
  Batch b;
  b.conn.packetSize = 512;
  const std::string query(1000, 'q');  // 22 + 2000 bytes: four packets of 504 data bytes, then 6
  ASSERT_TRUE(sendSqlBatch(b.conn, query, b.scratch).ok());
  ASSERT_EQ(b.transport->writes.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(b.transport->writes[i].size(), 512u);
    // Byte 1 is the packet status; only the last packet carries the end-of-message bit.
    EXPECT_EQ(b.transport->writes[i][1], 0) << i;
  }
  EXPECT_EQ(b.transport->writes[4].size(), 8u + 6u);
  EXPECT_EQ(b.transport->writes[4][1], 1);
}

}  // namespace
}  // namespace sqlserver
