/*
 * Checks the exact packets that PacketWriter hands to the transport. A message goes through begin,
 * any number of appends and finish, and is cut at the connection's packet size, header included.
 * The FakeTransport keeps each write as a string, and parse splits these back into header fields
 * and data for comparison. An attention request goes through sendAttention and needs no writer.
 */
#include "sqlserver/wire/packet_writer.h"

#include <gtest/gtest.h>

#include "tests/support/fake_transport.h"

namespace sqlserver {
namespace {

using testing::FakeTransport;

struct Sent {
  uint8_t type, status, id;
  size_t length;
  std::string data;
};

// Each write must be exactly one whole packet. The length in bytes 2 and 3 has its high byte
// first, so 02 00 means 512, and it must equal the size of the write.
std::vector<Sent> parse(const std::vector<std::string>& writes) {
  std::vector<Sent> packets;
  for (const std::string& w : writes) {
    EXPECT_GE(w.size(), kPacketHeaderSize);
    const auto* h = reinterpret_cast<const uint8_t*>(w.data());
    EXPECT_EQ(h[4], 0);  // SPID
    EXPECT_EQ(h[5], 0);
    EXPECT_EQ(h[7], 0);  // window
    packets.push_back({h[0], h[1], h[6], size_t{h[2]} << 8 | h[3], w.substr(kPacketHeaderSize)});
    EXPECT_EQ(packets.back().length, w.size());
  }
  return packets;
}

class PacketWriterTest : public ::testing::Test {
 protected:
  PacketWriterTest() {
    auto transport = std::make_unique<FakeTransport>();
    fake = transport.get();
    conn.transport = std::move(transport);
  }
  // The result holds every write since the transport was made or last cleared, not just those of
  // this message.
  std::vector<Sent> send(uint8_t type, const std::string& data) {
    PacketWriter out(conn);
    out.begin(type);
    EXPECT_TRUE(out.append(data).ok());
    EXPECT_TRUE(out.finish().ok());
    return parse(fake->writes);
  }
  Connection conn;
  FakeTransport* fake;
};

TEST_F(PacketWriterTest, ShortMessageIsOnePacketMarkedLast) {
  send(kPacketSqlBatch, "abc");
  ASSERT_EQ(fake->writes.size(), 1u);
  // The length 0x0b is 8 header bytes and 3 of data. The size 11 is spelled out because the
  // literal contains zero bytes, at which it would otherwise end.
  EXPECT_EQ(fake->writes[0], std::string("\x01\x01\x00\x0b\x00\x00\x01\x00" "abc", 11));
}

TEST_F(PacketWriterTest, LongMessageIsCutAtThePacketSizeAndNumberedFromOne) {
  conn.packetSize = 512;
  std::string data(1500, 'x');
  // The pattern repeats every 256 bytes, which does not divide the 504 data bytes of a packet, so
  // swapped or repeated packets would show in the joined data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::vector<Sent> packets = send(kPacketLogin7, data);
  ASSERT_EQ(packets.size(), 3u);
  std::string joined;
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].type, kPacketLogin7);
    EXPECT_EQ(packets[i].id, i + 1);
    EXPECT_EQ(packets[i].status, i + 1 == packets.size() ? 0x01 : 0x00);
    joined += packets[i].data;
  }
  EXPECT_EQ(packets[0].length, 512u);
  EXPECT_EQ(packets[1].length, 512u);
  // Two full packets carry 504 bytes each, so 492 remain, and the header makes the last one 500
  // long.
  EXPECT_EQ(packets[2].length, 8u + 1500 - 2 * 504);
  EXPECT_EQ(joined, data);
}

// The 2000 bytes arrive two at a time, yet the cuts depend only on the total, not on where one
// append ends.
TEST_F(PacketWriterTest, CutsTheSameWhateverTheAppendPieces) {
  conn.packetSize = 512;
  PacketWriter out(conn);
  out.begin(kPacketSqlBatch);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(out.append("ab").ok());
  ASSERT_TRUE(out.finish().ok());
  std::vector<Sent> packets = parse(fake->writes);
  ASSERT_EQ(packets.size(), 4u);  // 504 + 504 + 504 + 488
  EXPECT_EQ(packets[3].data.size(), 488u);
  EXPECT_EQ(packets[3].status, 0x01);
}

// A full packet has to wait until more data or finish arrives, since only then is it known whether
// it is the last. Sent as soon as it was full, it would lack the end mark and need an empty packet
// after it.
TEST_F(PacketWriterTest, DataThatFillsThePacketExactlyNeedsNoEmptyLastPacket) {
  conn.packetSize = 512;
  std::vector<Sent> packets = send(kPacketSqlBatch, std::string(504, 'y'));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].status, 0x01);
  EXPECT_EQ(packets[0].length, 512u);
}

// The packet number is one byte: packet 255 has number 255, the next 0 and then 1. Only the start
// of a message sets it to 1.
TEST_F(PacketWriterTest, PacketIdWrapsAfter255) {
  conn.packetSize = 512;
  std::vector<Sent> packets = send(kPacketSqlBatch, std::string(300 * 504, 'z'));
  ASSERT_EQ(packets.size(), 300u);
  EXPECT_EQ(packets[254].id, 255);
  EXPECT_EQ(packets[255].id, 0);
  EXPECT_EQ(packets[256].id, 1);
  EXPECT_EQ(packets[299].status, 0x01);
}

TEST_F(PacketWriterTest, EveryMessageStartsAtPacketOne) {
  conn.packetSize = 512;
  send(kPacketSqlBatch, std::string(1000, 'a'));
  // Otherwise the result would begin with the first message's two packets.
  fake->writes.clear();
  std::vector<Sent> second = send(kPacketSqlBatch, "b");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].id, 1);
}

// The length field has 16 bits, so a packet stops at 65535 bytes, which leaves 65527 for data; the
// other 4473 go into a second packet.
TEST_F(PacketWriterTest, LargestPacketSizeStillFitsTheLengthField) {
  conn.packetSize = kMaxPacketSize;
  std::vector<Sent> packets = send(kPacketSqlBatch, std::string(70000, 'q'));
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].length, 65535u);
  EXPECT_EQ(packets[1].data.size(), 70000u - 65527);
}

// Without any data, finish still sends a packet, since the end mark has to travel in a header.
TEST_F(PacketWriterTest, EmptyMessageIsOneHeaderOnlyPacket) {
  std::vector<Sent> packets = send(kPacketSqlBatch, "");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].length, 8u);
}

TEST_F(PacketWriterTest, AttentionIsOneEmptyPacketOfType6) {
  ASSERT_TRUE(sendAttention(conn).ok());
  ASSERT_EQ(fake->writes.size(), 1u);
  EXPECT_EQ(fake->writes[0], std::string("\x06\x01\x00\x08\x00\x00\x01\x00", 8));
}

// The first append only fills the buffer and so cannot fail yet. The next 600 bytes exceed the 504
// that fit, which forces a write, and its failure is returned from append. The error stays set in
// the transport, so finish and sendAttention report the same text.
TEST_F(PacketWriterTest, WriteFailureCarriesTheSocketText) {
  conn.packetSize = 512;
  fake->writeError = "write tcp 127.0.0.1:5000: broken pipe";
  PacketWriter out(conn);
  out.begin(kPacketSqlBatch);
  EXPECT_TRUE(out.append("fits in the first packet").ok());
  Status cut = out.append(std::string(600, 'x'));  // must send the first packet
  EXPECT_EQ(cut.error(), "write tcp 127.0.0.1:5000: broken pipe");
  EXPECT_EQ(out.finish().error(), "write tcp 127.0.0.1:5000: broken pipe");
  EXPECT_EQ(sendAttention(conn).error(), "write tcp 127.0.0.1:5000: broken pipe");
}

}  // namespace
}  // namespace sqlserver
