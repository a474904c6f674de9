// Cancelling a response: cancel() sends ATTENTION and drops everything up to
// the server's acknowledgement, whether the caller stopped between items or
// a stop request cut a read short (inside a token, between packets, before
// the first packet), and whether the server appends the acknowledgement to
// the reply or sends it as a message of its own.
#include <gtest/gtest.h>

#include "tests/support/response_fixture.h"
#include "tests/support/tds_packets.h"

namespace sqlserver {
namespace {

using namespace sqlserver::testing;

struct Case {
  const char* name;
  std::string input;
  std::vector<ItemKind> before;   // the items read before the cancel
  size_t interruptAt = SIZE_MAX;  // or: the offset into input of the read a stop request ends
};

std::vector<Case> cases() {
  // The second result set holds bytes that look like an acknowledging DONE;
  // they are a value, so the drop must not stop there.
  const std::string fakeAck = done(kDoneAttention).substr(0, 12);
  const std::string twoResultSets =
      reply(binaryColumn() + binaryRow("a") + binaryRow("b") + done(kDoneMore | kDoneCount, 2) + binaryColumn() +
                binaryRow(fakeAck) + done(kDoneCount, 1),
            50) +
      reply(done(kDoneAttention));
  const std::string rows = binaryColumn() + binaryRow("a") + binaryRow("bb") + binaryRow("ccc");
  // A value that looks like the acknowledgement, inside a message: it is not
  // the message's last token, so the drop goes on.
  const std::string oneMessage = reply(rows + binaryRow(fakeAck) + done(kDoneAttention), 20);
  const std::string twoMessages = reply(rows + done(kDoneCount, 3), 20) + reply(done(kDoneAttention));
  const std::string afterBatch = reply(done(kDoneMore | kDoneCount, 0)) + reply(done(kDoneAttention));
  const std::string cutShort = reply(binaryColumn() + binaryRow("a") + done(kDoneAttention));
  const std::string oneResult = reply(binaryColumn() + binaryRow("a") + done(kDoneCount, 1)) + reply(done(kDoneAttention));
  // Packets of oneMessage, twoMessages carry 20 data bytes, so they span 28 bytes each.
  return {
      {"after a row, a lookalike in a later result set", twoResultSets, {ItemKind::ColumnList, ItemKind::Row}},
      {"the acknowledgement cuts the response short", cutShort, {ItemKind::ColumnList}},
      {"before the first item, the whole response is dropped", oneResult, {}},
      {"stopped inside the first packet", oneMessage, {}, 20},
      {"stopped inside a token, acknowledgement appended", oneMessage, {}, 50},
      {"stopped between packets, acknowledgement appended", oneMessage, {}, 56},
      {"stopped inside a token, acknowledgement on its own", twoMessages, {}, 50},
      {"stopped before the first packet", afterBatch, {}, 0},
  };
}

class ResponseCancelTest : public ::testing::TestWithParam<size_t> {};
INSTANTIATE_TEST_SUITE_P(ReadSizes, ResponseCancelTest, ::testing::Values(SIZE_MAX, 1));

TEST_P(ResponseCancelTest, SendsAttentionAndDropsToTheAcknowledgement) {
  for (const Case& c : cases()) {
    ServedResponse r(c.input, GetParam(), c.interruptAt);
    if (c.interruptAt != SIZE_MAX) {
      r.readUntilStopped();
      ASSERT_EQ(r.item.kind, ItemKind::Failure) << c.name;
      EXPECT_EQ(r.item.failure, kReadInterrupted) << c.name;
      EXPECT_EQ(r.item.failureKind, FailureKind::StopRequested) << c.name;
      EXPECT_FALSE(r.reader.ended()) << c.name << ": the server is still answering";
      EXPECT_TRUE(r.fake->writes.empty()) << c.name;
    }
    for (ItemKind expected : c.before) {
      r.reader.next(r.item);
      ASSERT_EQ(r.item.kind, expected) << c.name;
    }

    EXPECT_TRUE(r.reader.cancel().ok()) << c.name;
    EXPECT_EQ(r.fake->writes, std::vector<std::string>{kAttention}) << c.name;
    EXPECT_TRUE(r.allInputRead()) << c.name << ": everything up to the acknowledgement was read";
    EXPECT_TRUE(r.reader.ended()) << c.name;
    r.reader.next(r.item);
    EXPECT_EQ(r.item.kind, ItemKind::End) << c.name;
  }
}

TEST_P(ResponseCancelTest, ErrorsAndInternalErrorsWhileDrainingAreDropped) {
  ServedResponse r(reply(binaryColumn() + binaryRow("a") + errorToken(3621, "The statement has been terminated.") +
                         done(kDoneServerError | kDoneMore) + envChange(10, std::string("\0\x08" "12345678", 10)) +
                         done(kDoneAttention)),
                   GetParam());
  r.conn.transactionDescriptor.fill(9);
  r.read(1);
  ASSERT_TRUE(r.reader.cancel().ok());
  EXPECT_TRUE(r.allInputRead());
  EXPECT_EQ(r.conn.transactionDescriptor, (std::array<uint8_t, 8>{}));  // ENVCHANGEs still apply
}

TEST_P(ResponseCancelTest, NothingIsSentOnceTheResponseHasEnded) {
  ServedResponse ended(reply(binaryColumn() + binaryRow("a") + done(kDoneCount, 1)) + reply(done(0)), GetParam());
  do ended.reader.next(ended.item); while (ended.item.kind != ItemKind::Done);
  EXPECT_TRUE(ended.reader.ended());
  EXPECT_TRUE(ended.reader.cancel().ok());
  EXPECT_TRUE(ended.fake->writes.empty());

  // Nor after a failure item.
  ServedResponse failed(reply("\x02" + done(0)) + reply(done(kDoneAttention)), GetParam());
  failed.read(1);
  ASSERT_EQ(failed.item.kind, ItemKind::Failure);
  EXPECT_TRUE(failed.reader.cancel().ok());
  EXPECT_TRUE(failed.fake->writes.empty());
}

TEST_P(ResponseCancelTest, FailedAttentionEndsTheResponseWithItsText) {
  ServedResponse r(reply(binaryColumn() + binaryRow("a") + done(kDoneCount, 1)), GetParam());
  r.fake->writeError = "write: broken pipe";
  r.read(1);
  size_t readsBefore = r.fake->reads;
  EXPECT_EQ(r.reader.cancel().error(), "write: broken pipe");
  EXPECT_EQ(r.fake->reads, readsBefore);
  EXPECT_TRUE(r.reader.ended());
}

TEST_P(ResponseCancelTest, ConnectionClosedBeforeTheAcknowledgement) {
  ServedResponse r(reply(binaryColumn() + binaryRow("a") + done(kDoneCount, 1)), GetParam());
  r.read(1);
  EXPECT_EQ(r.reader.cancel().error(), "EOF");
  EXPECT_TRUE(r.reader.ended());
}

TEST_P(ResponseCancelTest, AServerThatNeverAcknowledgesAnInterruptedResponseFailsTheCancel) {
  ServedResponse r(reply(binaryColumn() + binaryRow("a") + done(kDoneCount, 1), 20), GetParam(), 20);
  r.readUntilStopped();
  ASSERT_EQ(r.item.kind, ItemKind::Failure);
  EXPECT_FALSE(r.reader.cancel().ok());
  EXPECT_EQ(r.fake->writes, std::vector<std::string>{kAttention});
  EXPECT_TRUE(r.reader.ended());
}

TEST_P(ResponseCancelTest, AbandonAfterAnInterruptedReadSendsAttentionAndReadsNothingMore) {
  ServedResponse r(reply(binaryColumn() + binaryRow("a") + done(kDoneAttention), 20), GetParam(), 20);
  r.readUntilStopped();
  ASSERT_EQ(r.item.kind, ItemKind::Failure);
  EXPECT_TRUE(r.reader.abandon().ok());
  EXPECT_EQ(r.fake->writes, std::vector<std::string>{kAttention});
  EXPECT_EQ(r.fake->pos, 20u);
}

}  // namespace
}  // namespace sqlserver
