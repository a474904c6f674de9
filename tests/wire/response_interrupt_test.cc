// A read that a stop request ends: the response counts as still being read,
// cancel() sends ATTENTION and drops whole messages up to the
// acknowledgement, wherever the read was cut (inside a token, between
// packets, before the first packet), and whether the server appends the
// acknowledgement to the reply or sends it as a message of its own.
#include <gtest/gtest.h>

#include "sqlserver/wire/response_reader.h"
#include "tests/support/fake_transport.h"
#include "tests/support/tds_bytes.h"

namespace sqlserver {
namespace {

using namespace sqlserver::testing;

const std::string kAttention("\x06\x01\x00\x08\x00\x00\x01\x00", 8);

std::string binaryColumn() { return "\x81" + u16(1) + u32(0) + u16(1) + "\xA5" + u16(20) + bVarchar("b"); }
std::string binaryRow(std::string_view value) { return "\xD1" + u16(value.size()) + std::string(value); }

struct Case {
  const char* name;
  std::string input;
  size_t interruptAt;  // offset into input
};

std::vector<Case> cases() {
  const std::string rows = binaryColumn() + binaryRow("a") + binaryRow("bb") + binaryRow("ccc");
  // A value that looks like the acknowledgement, inside a message: it is not
  // the message's last token, so the drop goes on.
  const std::string lookalike = binaryRow(done(kDoneAttention).substr(0, 12));
  const std::string oneMessage = reply(rows + lookalike + done(kDoneAttention), 20);
  const std::string twoMessages = reply(rows + done(kDoneCount, 3), 20) + reply(done(kDoneAttention));
  const std::string afterBatch = reply(done(kDoneMore | kDoneCount, 0)) + reply(done(kDoneAttention));
  // Packets carry 20 data bytes, so they span 28 bytes each.
  return {
      {"inside the first packet", oneMessage, 20},
      {"inside a token, acknowledgement appended", oneMessage, 50},
      {"between packets, acknowledgement appended", oneMessage, 56},
      {"inside a token, acknowledgement on its own", twoMessages, 50},
      {"before the first packet", afterBatch, 0},
  };
}

// A reader over `input` whose read at `interruptAt` a stop request ends,
// delivering at most `maxRead` bytes a read.
struct InterruptedResponse {
  InterruptedResponse(const std::string& input, size_t interruptAt, size_t maxRead) {
    auto transport = std::make_unique<FakeTransport>(input);
    transport->maxRead = maxRead;
    transport->interruptAt = interruptAt;
    fake = transport.get();
    conn.transport = std::move(transport);
  }
  // Reads items until the stop (or the end); `item` holds the last one.
  void readUntilStopped() {
    reader.begin();
    for (reader.next(item); item.kind != ItemKind::Failure && item.kind != ItemKind::End; reader.next(item)) {
    }
  }

  Connection conn;
  FakeTransport* fake = nullptr;
  ResponseReader reader{conn, [](std::string_view) {}};
  ResponseItem item;
};

class ResponseInterruptTest : public ::testing::TestWithParam<size_t> {};
INSTANTIATE_TEST_SUITE_P(ReadSizes, ResponseInterruptTest, ::testing::Values(SIZE_MAX, 1));

TEST_P(ResponseInterruptTest, CancelAfterAnInterruptedReadDropsToTheAcknowledgement) {
  for (const Case& c : cases()) {
    InterruptedResponse r(c.input, c.interruptAt, GetParam());
    FakeTransport& fake = *r.fake;
    ResponseReader& reader = r.reader;
    const ResponseItem& item = r.item;
    r.readUntilStopped();
    ASSERT_EQ(item.kind, ItemKind::Failure) << c.name;
    EXPECT_EQ(item.failure, kReadInterrupted) << c.name;
    EXPECT_FALSE(reader.ended()) << c.name << ": the server is still answering";
    EXPECT_TRUE(fake.writes.empty()) << c.name;

    EXPECT_TRUE(reader.cancel().ok()) << c.name;
    EXPECT_EQ(fake.writes, std::vector<std::string>{kAttention}) << c.name;
    EXPECT_EQ(fake.pos, fake.input.size()) << c.name << ": everything up to the acknowledgement was read";
    EXPECT_TRUE(reader.ended()) << c.name;
  }
}

TEST_P(ResponseInterruptTest, AServerThatNeverAcknowledgesFailsTheCancel) {
  const std::string input = reply(binaryColumn() + binaryRow("a") + done(kDoneCount, 1), 20);
  InterruptedResponse r(input, 20, GetParam());
  FakeTransport& fake = *r.fake;
  ResponseReader& reader = r.reader;
  r.readUntilStopped();
  ASSERT_EQ(r.item.kind, ItemKind::Failure);
  Status cancelled = reader.cancel();
  EXPECT_FALSE(cancelled.ok());
  EXPECT_EQ(fake.writes, std::vector<std::string>{kAttention});
  EXPECT_TRUE(reader.ended());
}

TEST_P(ResponseInterruptTest, AbandonSendsAttentionAndReadsNothingMore) {
  const std::string input = reply(binaryColumn() + binaryRow("a") + done(kDoneAttention), 20);
  InterruptedResponse r(input, 20, GetParam());
  FakeTransport& fake = *r.fake;
  ResponseReader& reader = r.reader;
  r.readUntilStopped();
  ASSERT_EQ(r.item.kind, ItemKind::Failure);
  EXPECT_TRUE(reader.abandon().ok());
  EXPECT_EQ(fake.writes, std::vector<std::string>{kAttention});
  EXPECT_EQ(fake.pos, 20u);
}

}  // namespace
}  // namespace sqlserver
