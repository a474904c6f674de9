/*
 * Checks that PacketReader turns a connection's packets back into messages. A FakeTransport plays
 * the server: it hands out prepared bytes, whole or one at a time, and can end in a socket failure
 * or a stop request. A test calls beginMessage first and then reads fields or the remaining data,
 * which must run across packet boundaries but not into the next message. Failures are compared by
 * their exact text, and by their kind where a clean end, a broken stream and a requested stop must
 * be told apart.
 */
#include "sqlserver/wire/packet_reader.h"

#include <gtest/gtest.h>

#include "tests/support/fake_transport.h"
#include "tests/support/tds_packets.h"

namespace sqlserver {
namespace {

using testing::FakeTransport;
using testing::message;
using testing::packet;

// The parameter is the most bytes one transport read may return. With 1, headers and fields arrive
// in pieces, and the results must not change.
class PacketReaderTest : public ::testing::TestWithParam<size_t> {
 protected:
  // The connection owns the transport; the plain pointer is taken before the move and is valid
  // only while the connection keeps it. Call this before the first read.
  void serve(std::string bytes) {
    auto transport = std::make_unique<FakeTransport>(std::move(bytes));
    transport->maxRead = GetParam();
    fake = transport.get();
    conn.transport = std::move(transport);
  }
  // Every data byte of the current message, or the failure text.
  std::string readAll(PacketReader& in) {
    std::string out;
    Status s = in.readMessageData(out, 1 << 20);
    return s ? out : "failure: " + s.error();
  }
  Connection conn;
  FakeTransport* fake = nullptr;
};

// Whole reads, and the peer's bytes arriving one at a time.
INSTANTIATE_TEST_SUITE_P(ReadSizes, PacketReaderTest, ::testing::Values(SIZE_MAX, 1));

// The middle packet has a header but no data, so a read that runs out of bytes must be able to
// pass over more than one header to find the next. After the last byte a further read fails with
// "EOF" instead of waiting for another packet.
TEST_P(PacketReaderTest, ReadsAMessageAcrossPacketsAsOneStream) {
  // 0x11223344 is split between the first and the second packet.
  serve(packet(kPacketReply, 0x00, "\x44\x33", 1) + packet(kPacketReply, 0x00, "", 2) +
        packet(kPacketReply, 0x01, "\x22\x11\x7f", 3));
  PacketReader in(conn);
  ASSERT_TRUE(in.beginMessage().ok());
  EXPECT_EQ(in.messageType(), kPacketReply);
  uint32_t v;
  uint8_t b;
  ASSERT_TRUE(in.u32le(v));
  EXPECT_EQ(v, 0x11223344u);
  ASSERT_TRUE(in.u8(b));
  EXPECT_EQ(b, 0x7f);
  EXPECT_TRUE(in.messageConsumed());
  EXPECT_FALSE(in.u8(b));
  EXPECT_EQ(in.error(), "EOF");
}

// Status 0x09 has another bit set beside the end-of-message bit 0x01. The message must still end
// there, or "b" would be joined to "a".
TEST_P(PacketReaderTest, AnyNonZeroStatusEndsTheMessage) {
  serve(packet(kPacketReply, 0x09, "a") + packet(kPacketReply, 0x01, "b"));
  PacketReader in(conn);
  ASSERT_TRUE(in.beginMessage().ok());
  EXPECT_EQ(readAll(in), "a");
  ASSERT_TRUE(in.beginMessage().ok());
  EXPECT_EQ(readAll(in), "b");
}

TEST_P(PacketReaderTest, ConsecutiveMessagesStayApartAndUnreadRestIsDropped) {
  serve(message(kPacketReply, "first message data", 5) + message(kPacketPrelogin, "second", 4));
  PacketReader in(conn);
  ASSERT_TRUE(in.beginMessage().ok());
  std::string_view head;
  ASSERT_TRUE(in.take(3, head));
  EXPECT_EQ(head, "fir");
  ASSERT_TRUE(in.beginMessage().ok());  // skips the rest of the first
  EXPECT_EQ(in.messageType(), kPacketPrelogin);
  EXPECT_EQ(readAll(in), "second");
  // With no bytes left, the start of a message fails; it does not give an empty message.
  EXPECT_EQ(in.beginMessage().error(), "EOF");
}

// The limit counts the data of the whole message, not of a single packet: 100 bytes are one too
// many for 99.
TEST_P(PacketReaderTest, ReadMessageDataHonoursItsLimit) {
  serve(message(kPacketReply, std::string(100, 'd'), 30));
  PacketReader in(conn);
  ASSERT_TRUE(in.beginMessage().ok());
  std::string out;
  EXPECT_EQ(in.readMessageData(out, 99).error(), "message longer than 99 bytes");
}

TEST_P(PacketReaderTest, PacketSizeInForceBoundsEachPacket) {
  // 7992 data bytes and the 8-byte header make exactly 8000, the size set below.
  std::string big(8000 - 8, 'p');
  serve(packet(kPacketReply, 0x00, "x") + packet(kPacketReply, 0x01, big, 2));
  PacketReader in(conn);
  ASSERT_TRUE(in.beginMessage().ok());
  uint8_t b;
  ASSERT_TRUE(in.u8(b));
  // The limit has to be looked up when a packet's header is checked. With whole reads the second
  // packet may already be in the buffer at this point, and it must still be measured against the
  // new size.
  conn.packetSize = 8000;  // as a packet-size ENVCHANGE in the first packet would
  EXPECT_EQ(readAll(in), big);
}

// The kind defaults to Other, so a case names one only where the stream ends cleanly.
struct BrokenStream {
  const char* name;
  std::string bytes;
  const char* text;
  FailureKind kind = FailureKind::Other;
};

class PacketReaderFailureTest : public ::testing::TestWithParam<BrokenStream> {};

// Every stream is read whole and byte by byte, and both ways must give the same text and kind.
TEST_P(PacketReaderFailureTest, FailsWithTheExpectedText) {
  for (size_t maxRead : {SIZE_MAX, size_t{1}}) {
    Connection conn;
    auto transport = std::make_unique<FakeTransport>(GetParam().bytes);
    transport->maxRead = maxRead;
    conn.transport = std::move(transport);
    PacketReader in(conn);
    Status s = in.beginMessage();
    std::string out;
    // Starting the message may succeed when the fault lies further on, so the data is read as
    // well; the first failure of the two steps is the one compared.
    if (s) s = in.readMessageData(out, 1 << 20);
    EXPECT_EQ(s.error(), GetParam().text) << "maxRead " << maxRead;
    EXPECT_EQ(s.kind(), GetParam().kind) << "maxRead " << maxRead;
  }
}

// The header of a last reply packet declaring `length` bytes, whatever follows.
std::string header(uint16_t length) { return testing::packetHeader(kPacketReply, kStatusEndOfMessage, length); }

// An end between two packets is "EOF" even if the message is unfinished, while an end inside a
// header or its data is "unexpected EOF": header(20) promises 12 data bytes and only 3 come. The
// lengths 4097 and 7 lie one outside what is accepted at the default packet size, and the last
// case shows that later packets are checked too.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketReaderFailureTest,
    ::testing::Values(
        BrokenStream{"ClosedBeforeAnyByte", "", "EOF", FailureKind::EndOfStream},
        BrokenStream{"ClosedInsideHeader", header(20).substr(0, 5), "unexpected EOF"},
        BrokenStream{"ClosedInsideData", header(20) + "abc", "unexpected EOF"},
        BrokenStream{"ClosedBetweenPackets", packet(4, 0x00, "abc"), "EOF", FailureKind::EndOfStream},
        BrokenStream{"LongerThanPacketSize", header(4097) + std::string(4089, 'x'),
                     "Invalid packet size, it is longer than buffer size"},
        BrokenStream{"ShorterThanHeader", header(7), "Invalid packet size, it is shorter than header size"},
        BrokenStream{"LaterPacketTooLong", packet(4, 0x00, "ab") + header(65535),
                     "Invalid packet size, it is longer than buffer size"}),
    [](const auto& info) { return info.param.name; });

// The transport's own text comes through unchanged, and a failed socket does not count as an
// interruption.
TEST(PacketReaderSocketTest, SocketFailureCarriesItsText) {
  Connection conn;
  auto transport = std::make_unique<FakeTransport>(header(20) + "abc");
  transport->readError = "read tcp 127.0.0.1:1433: connection reset by peer";
  conn.transport = std::move(transport);
  PacketReader in(conn);
  EXPECT_EQ(in.beginMessage().error(), "read tcp 127.0.0.1:1433: connection reset by peer");
  EXPECT_FALSE(in.interrupted());
}

// A caller can tell a requested stop from a lost connection by the kind or by interrupted(),
// without comparing texts.
TEST(PacketReaderSocketTest, AStopRequestKeepsItsKind) {
  Connection conn;
  auto transport = std::make_unique<FakeTransport>(header(20) + "abc");
  transport->interruptAt = 3;
  conn.transport = std::move(transport);
  PacketReader in(conn);
  Status s = in.beginMessage();
  EXPECT_EQ(s.error(), kReadInterrupted);
  EXPECT_EQ(s.kind(), FailureKind::StopRequested);
  EXPECT_TRUE(in.interrupted());
}

// All ten messages are available at once, so the first read must fetch them together and the other
// nine be served from the buffer. What was read ahead must survive each beginMessage, or the later
// messages would be lost.
TEST(PacketReaderSocketTest, ReadsAheadInsteadOfOneCallPerPacket) {
  Connection conn;
  std::string stream;
  for (int i = 0; i < 10; ++i) stream += message(kPacketReply, std::string(100, 'r'), 10);
  auto transport = std::make_unique<FakeTransport>(stream);
  FakeTransport* fake = transport.get();
  conn.transport = std::move(transport);
  PacketReader in(conn);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(in.beginMessage().ok());
    std::string out;
    ASSERT_TRUE(in.readMessageData(out, 1000).ok());
    EXPECT_EQ(out, std::string(100, 'r'));
  }
  EXPECT_EQ(fake->reads, 1u);
}

}  // namespace
}  // namespace sqlserver
