#include <gtest/gtest.h>

#include "sqlserver/wire/response_reader.h"
#include "tests/support/fake_transport.h"
#include "tests/support/tds_bytes.h"

namespace sqlserver {
namespace {

using namespace sqlserver::testing;

const std::string kAttention("\x06\x01\x00\x08\x00\x00\x01\x00", 8);

// One varbinary(20) column; a row whose value holds `value`.
std::string binaryColumn() { return "\x81" + u16(1) + u32(0) + u16(1) + "\xA5" + u16(20) + bVarchar("b"); }
std::string binaryRow(std::string_view value) { return "\xD1" + u16(value.size()) + std::string(value); }

class ResponseCancelTest : public ::testing::TestWithParam<size_t> {
 protected:
  FakeTransport& serve(std::string bytes) {
    conn = Connection();
    auto transport = std::make_unique<FakeTransport>(std::move(bytes));
    transport->maxRead = GetParam();
    fake = transport.get();
    conn.transport = std::move(transport);
    return *fake;
  }
  bool allInputRead() const { return fake->pos == fake->input.size(); }

  Connection conn;
  FakeTransport* fake = nullptr;
  ResponseReader reader{conn, [](std::string_view) {}};
  ResponseItem item;
};

INSTANTIATE_TEST_SUITE_P(ReadSizes, ResponseCancelTest, ::testing::Values(SIZE_MAX, 1));

TEST_P(ResponseCancelTest, SendsAttentionAndDrainsToTheAcknowledgement) {
  // The second result set holds bytes that look like an acknowledging DONE;
  // they are a value, so the drain must not stop there.
  std::string fakeAck = done(kDoneAttention).substr(0, 12);
  serve(reply(binaryColumn() + binaryRow("a") + binaryRow("b") + done(kDoneMore | kDoneCount, 2) +
              binaryColumn() + binaryRow(fakeAck) + done(kDoneCount, 1), 50) +
        reply(done(kDoneAttention)));
  reader.begin();
  reader.next(item);
  ASSERT_EQ(item.kind, ItemKind::ColumnList);
  reader.next(item);
  ASSERT_EQ(item.kind, ItemKind::Row);

  ASSERT_TRUE(reader.cancel().ok());
  EXPECT_EQ(fake->writes, std::vector<std::string>{kAttention});
  EXPECT_TRUE(allInputRead());
  EXPECT_TRUE(reader.ended());
  reader.next(item);
  EXPECT_EQ(item.kind, ItemKind::End);
}

TEST_P(ResponseCancelTest, AcknowledgementMayCutTheResponseShort) {
  serve(reply(binaryColumn() + binaryRow("a") + done(kDoneAttention)));
  reader.begin();
  reader.next(item);
  ASSERT_TRUE(reader.cancel().ok());
  EXPECT_EQ(fake->writes, std::vector<std::string>{kAttention});
  EXPECT_TRUE(allInputRead());
}

TEST_P(ResponseCancelTest, ErrorsAndInternalErrorsWhileDrainingAreDropped) {
  serve(reply(binaryColumn() + binaryRow("a") + errorToken(3621, "The statement has been terminated.") +
              done(kDoneServerError | kDoneMore) + envChange(10, std::string("\0\x08" "12345678", 10)) +
              done(kDoneAttention)));
  conn.transactionDescriptor.fill(9);
  reader.begin();
  reader.next(item);
  ASSERT_TRUE(reader.cancel().ok());
  EXPECT_TRUE(allInputRead());
  EXPECT_EQ(conn.transactionDescriptor, (std::array<uint8_t, 8>{}));  // ENVCHANGEs still apply
}

TEST_P(ResponseCancelTest, BeforeTheFirstItemTheWholeResponseIsDrained) {
  serve(reply(binaryColumn() + binaryRow("a") + done(kDoneCount, 1)) + reply(done(kDoneAttention)));
  reader.begin();
  ASSERT_TRUE(reader.cancel().ok());
  EXPECT_EQ(fake->writes, std::vector<std::string>{kAttention});
  EXPECT_TRUE(allInputRead());
}

TEST_P(ResponseCancelTest, NothingIsSentOnceTheResponseHasEnded) {
  serve(reply(binaryColumn() + binaryRow("a") + done(kDoneCount, 1)) + reply(done(0)));
  reader.begin();
  do reader.next(item); while (item.kind != ItemKind::Done);
  EXPECT_TRUE(reader.ended());
  EXPECT_TRUE(reader.cancel().ok());
  EXPECT_TRUE(fake->writes.empty());

  // Nor after a failure item.
  serve(reply("\x02" + done(0)) + reply(done(kDoneAttention)));
  reader.begin();
  reader.next(item);
  ASSERT_EQ(item.kind, ItemKind::Failure);
  EXPECT_TRUE(reader.cancel().ok());
  EXPECT_TRUE(fake->writes.empty());
}

TEST_P(ResponseCancelTest, FailedAttentionEndsTheResponseWithItsText) {
  serve(reply(binaryColumn() + binaryRow("a") + done(kDoneCount, 1))).writeError = "write: broken pipe";
  reader.begin();
  reader.next(item);
  size_t readsBefore = fake->reads;
  EXPECT_EQ(reader.cancel().error(), "write: broken pipe");
  EXPECT_EQ(fake->reads, readsBefore);
  EXPECT_TRUE(reader.ended());
}

TEST_P(ResponseCancelTest, ConnectionClosedBeforeTheAcknowledgement) {
  serve(reply(binaryColumn() + binaryRow("a") + done(kDoneCount, 1)));
  reader.begin();
  reader.next(item);
  EXPECT_EQ(reader.cancel().error(), "EOF");
  EXPECT_TRUE(reader.ended());
}

}  // namespace
}  // namespace sqlserver
