/*
 * Drives TdsQueryResult through whole server replies built from tokens and checks the rows, the
 * errors and what happens to the connection. A query is read in a fixed order:
 * readToFirstResultSet, then nextRow with rowValues for each row, then closeResult, with rowsError
 * telling whether the rows ended well. Only the first result set is delivered. If the server has
 * more to send after that, the client sends ATTENTION and either reads up to the acknowledgement
 * or gives up the connection. The tests tell these outcomes apart by the bytes written, the read
 * position and whether the slot still holds a transport.
 */
#include "sqlserver/session/tds_query_result.h"

#include <gtest/gtest.h>

#include "sqlserver/text/utf16.h"
#include "tests/support/borrowed_transport.h"
#include "tests/support/tds_packets.h"

namespace sqlserver {
namespace {

using testing::FakeTransport;
using testing::reply;

// Low byte first, as in the token stream. The braces build a string of exactly two characters, so
// zero bytes are kept.
std::string u16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string u32(uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }

std::string utf16(std::string_view text) {
  std::string out;
  encodeUtf16le(text, out);
  return out;
}

// COLMETADATA with INT4 columns of the given names.
std::string intColumns(std::initializer_list<const char*> names) {
  // The column count comes first; each column then has a user type, flags, the type byte 0x38 and
  // its name.
  std::string out = "\x81" + u16(static_cast<uint16_t>(names.size()));
  for (const char* name : names) {
    out += u32(0) + u16(0) + "\x38";
    // The length counts UTF-16 units, not bytes. The UTF-8 size serves here only because the names
    // are ASCII.
    out += static_cast<char>(std::string_view(name).size());
    out += utf16(name);
  }
  return out;
}

// Holds one column. For more, append further u32 values: intRow(1) + u32(2) + u32(3) is a single
// row of three columns.
std::string intRow(uint32_t v) { return "\xD1" + u32(v); }

// Status, command, then the 8-byte row count as two halves of 4 bytes.
std::string done(uint16_t status) { return "\xFD" + u16(status) + u16(0) + u32(0) + u32(0); }

std::string error(const char* message) {
  std::string body = u32(8134) + "\x01\x10" + u16(static_cast<uint16_t>(std::string_view(message).size())) +
                     utf16(message) + '\0' + '\0' + u32(1);
  return "\xAA" + u16(static_cast<uint16_t>(body.size())) + body;
}

constexpr uint16_t kMore = 0x0001;
constexpr uint16_t kError = 0x0002;
constexpr uint16_t kAttn = 0x0020;

// An ATTENTION is a header without payload. Comparing written() with it also proves that it was
// sent exactly once and nothing else was.
const std::string kAttention = testing::packet(kPacketAttention, kStatusEndOfMessage, "");

// The members depend on each other in the order declared: the result refers to the slot, and the
// connection in the slot borrows the stream. Since destruction runs backwards, the stream outlives
// both. The callback and the transport pointer refer to this very object, so a Query must not be
// moved.
struct Query {
  explicit Query(std::string input) : stream(std::move(input)) {
    slot = std::make_unique<Connection>();
    slot->transport = std::make_unique<testing::BorrowedTransport>(stream);
    result = std::make_unique<TdsQueryResult>(slot, [this](std::string_view line) { warnings += line; });
  }
  // The rows of the first column, read to the end.
  std::vector<int64_t> rows() {
    // Stops when nextRow returns false, which happens at the end of the rows as well as on an
    // error; callers look at rowsError to tell which.
    std::vector<int64_t> out;
    // One holder for each column, since rowValues refuses a span of another size.
    std::vector<ColumnValue> holders(result->columnNames()->size());
    while (result->nextRow()) {
      // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
      // function that returns one.
      EXPECT_TRUE(result->rowValues(holders).ok());
      out.push_back(holders[0].integer);
    }
    return out;
  }
  FakeTransport stream;
  // Points at the stream itself, so a test can still see what was written, or that it was closed,
  // after the slot has dropped its transport.
  FakeTransport* transport = &stream;
  std::unique_ptr<Connection> slot;
  std::unique_ptr<TdsQueryResult> result;
  std::string warnings;
};

TEST(QueryResult, DeliversTheFirstResultSet) {
  Query q(reply(intColumns({"a", "", "a"}) + intRow(1) + u32(2) + u32(3) + intRow(4) + u32(5) + u32(6) +
                done(0x10)));
  ASSERT_TRUE(q.result->readToFirstResultSet().ok());
  EXPECT_EQ(q.result->columnNames().value(), (std::vector<std::string>{"a", "", "a"}));
  std::vector<ColumnValue> holders(3);
  ASSERT_TRUE(q.result->nextRow());
  ASSERT_TRUE(q.result->rowValues(holders).ok());
  EXPECT_EQ(holders[0].kind, ValueKind::Integer);
  EXPECT_EQ(holders[0].integer, 1);
  EXPECT_EQ(holders[2].integer, 3);
  ASSERT_TRUE(q.result->nextRow());
  // Two holders for three columns are refused, but that does no harm to the reading: the next
  // nextRow still finds the end of the rows.
  EXPECT_FALSE(q.result->rowValues(std::span(holders).first(2)).ok());
  EXPECT_FALSE(q.result->nextRow());
  EXPECT_FALSE(q.result->nextRow());
  q.result->closeResult();
  EXPECT_EQ(q.result->rowsError(), std::nullopt);
  EXPECT_EQ(q.transport->written(), "");  // the response had ended: no ATTENTION
}

TEST(QueryResult, StatementsWithoutResultSetsArePassedOver) {
  // Before the columns come a DONE, a DONEINPROC (0xFF) and a RETURNSTATUS (0x79). The DONEINPROC
  // has status 0, without the bit for more, and still must not be taken for the end of the reply.
  Query q(reply(done(kMore | 0x10) + "\xFF" + u16(0) + u16(0) + u32(0) + u32(0) + "\x79" + u32(0) +
                intColumns({"n"}) + intRow(7) + done(0)));
  ASSERT_TRUE(q.result->readToFirstResultSet().ok());
  EXPECT_EQ(q.rows(), std::vector<int64_t>{7});
}

TEST(QueryResult, BatchWithoutResultSetHasNoColumnsAndNoRows) {
  Query q(reply(done(0)));
  // A batch that returns no result set is a success, not an error.
  ASSERT_TRUE(q.result->readToFirstResultSet().ok());
  EXPECT_TRUE(q.result->columnNames()->empty());
  EXPECT_FALSE(q.result->nextRow());
  EXPECT_EQ(q.result->rowsError(), std::nullopt);
}

TEST(QueryResult, SecondResultSetEndsTheRowsAndIsCancelledOnClose) {
  Query q(reply(intColumns({"a"}) + intRow(1) + done(kMore | 0x10) + intColumns({"b"}) + intRow(2) + done(0)) +
          reply(done(kAttn)));
  ASSERT_TRUE(q.result->readToFirstResultSet().ok());
  EXPECT_EQ(q.rows(), std::vector<int64_t>{1});
  EXPECT_EQ(q.result->rowsError(), std::nullopt);
  // Reaching the second result set ends the rows but sends nothing yet; the cancelling is left to
  // closeResult.
  EXPECT_EQ(q.transport->written(), "");
  q.result->closeResult();
  EXPECT_EQ(q.transport->written(), kAttention);
  EXPECT_EQ(q.transport->pos, q.transport->input.size());  // read up to the DONE_ATTN
  // Closing again must neither send a second ATTENTION nor wait for another acknowledgement.
  q.result->closeResult();
  EXPECT_EQ(q.transport->written(), kAttention);
  EXPECT_TRUE(q.slot && q.slot->transport);  // still usable
}

// The document is complete when the result is closed, so a server that never
// acknowledges the ATTENTION is given a short while, then the connection goes.
TEST(QueryResult, ClosingWaitsForTheAcknowledgementOnlyBriefly) {
  Query q(reply(intColumns({"a"}) + intRow(1) + done(kMore | 0x10) + intColumns({"b"}) + intRow(2) + done(0)));
  // At the end of its input the stream now acts like a server that keeps the connection open and
  // says nothing, instead of reporting an end of stream.
  q.transport->silentAtEnd = true;
  ASSERT_TRUE(q.result->readToFirstResultSet().ok());
  EXPECT_EQ(q.rows(), std::vector<int64_t>{1});
  const auto before = std::chrono::steady_clock::now();
  q.result->closeResult();
  EXPECT_EQ(q.transport->written(), kAttention);
  EXPECT_FALSE(q.transport->waitedForever);
  ASSERT_EQ(q.transport->deadlinesSet.size(), 1u);
  // The moment the deadline was computed is not known exactly, so it is bracketed by the times
  // before and after the call, each plus the wait.
  EXPECT_GE(q.transport->deadlinesSet[0], before + kAttentionAckWait);
  EXPECT_LE(q.transport->deadlinesSet[0], std::chrono::steady_clock::now() + kAttentionAckWait);
  EXPECT_TRUE(q.transport->closed);
  EXPECT_EQ(q.slot->transport, nullptr);
  EXPECT_EQ(q.result->rowsError(), std::nullopt);  // the rows themselves were whole
}

TEST(QueryResult, ErrorAfterTheColumnsEndsTheRowsWithTheFinalError) {
  Query q(reply(intColumns({"a"}) + intRow(1) + error("Divide by zero error encountered.") + done(kError)));
  // The error comes after the columns, so the query itself succeeds and the failure is reported by
  // rowsError once the rows are read.
  ASSERT_TRUE(q.result->readToFirstResultSet().ok());
  EXPECT_EQ(q.rows(), std::vector<int64_t>{1});
  EXPECT_EQ(q.result->rowsError(), "mssql: Divide by zero error encountered.");
}

TEST(QueryResult, ErrorInALaterStatementCancelsTheRest) {
  Query q(reply(intColumns({"a"}) + intRow(1) + done(kMore) + error("later") + done(kMore | kError) +
                intColumns({"b"})) +
          reply(done(kAttn)));
  ASSERT_TRUE(q.result->readToFirstResultSet().ok());
  EXPECT_EQ(q.rows(), std::vector<int64_t>{1});
  EXPECT_EQ(q.result->rowsError(), "mssql: later");
  // No closeResult was called: the failed DONE announced more to come, and reading it is enough to
  // send the ATTENTION.
  EXPECT_EQ(q.transport->written(), kAttention);
}

// A failed DONE that ends the rows is reported at once, as before the first
// result set: ATTENTION goes out, but nothing waits for its acknowledgement,
// since a server that never sends one would hold the run forever.
TEST(QueryResult, FailedDoneAfterTheColumnsAbandonsTheConnection) {
  Query q(reply(intColumns({"a"}) + intRow(1) + error("later") + done(kMore | kError) + intColumns({"b"}) +
                intRow(2) + done(0)));
  q.transport->silentAtEnd = true;  // and the acknowledgement never comes
  ASSERT_TRUE(q.result->readToFirstResultSet().ok());
  EXPECT_EQ(q.rows(), std::vector<int64_t>{1});
  EXPECT_EQ(q.result->rowsError(), "mssql: later");
  EXPECT_EQ(q.transport->written(), kAttention);
  EXPECT_FALSE(q.transport->waitedForever);
  EXPECT_TRUE(q.transport->closed);
  // The slot is emptied while the rows are read, without closeResult, so whoever holds the slot
  // can see that the connection is gone.
  EXPECT_EQ(q.slot->transport, nullptr);
}

TEST(QueryResult, ServerErrorBeforeTheFirstResultSetFailsTheQuery) {
  // With several errors before the DONE, the last one is reported. This DONE lacks the bit for
  // more, so the reply is over and no ATTENTION is needed.
  Query whole(reply(error("first") + error("Invalid column name 'x'.") + done(kError)));
  Status s = whole.result->readToFirstResultSet();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "mssql: Invalid column name 'x'.");
  EXPECT_EQ(whole.transport->written(), "");  // nothing left to cancel

  // The same failure, but the DONE announces a further result set, so the rest has to be
  // cancelled.
  Query more(reply(error("bad") + done(kMore | kError) + intColumns({"a"}) + intRow(1) + done(0)) +
             reply(done(kAttn)));
  s = more.result->readToFirstResultSet();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "mssql: bad");
  EXPECT_EQ(more.transport->written(), kAttention);
}

TEST(QueryResult, BrokenStreamsFailAndGiveUpTheConnection) {
  struct Case {
    const char* what;
    std::string input;
    const char* text;
  };
  // Cutting at 9 bytes leaves the 8-byte header and a single byte of payload, which is an
  // "unexpected EOF"; a reply that stops between packets or tokens is a "bad connection". The DONE
  // in "message ends early" promises more, but the message ends there.
  const Case cases[] = {
      {"closed after the batch", "", "driver: bad connection"},
      {"message ends early", reply(done(kMore)), "driver: bad connection"},
      {"closed inside a packet", reply(done(0)).substr(0, 9), "unexpected EOF"},
      {"not a reply", testing::packet(0x12, 1, done(0)), "unexpected packet type in reply: got 18, expected 4"},
      {"unknown token", reply("\x02"), "unknown token type returned: token(2)"},
      {"internal error", reply(done(0x100)), "SQL Server had internal error"},
  };
  for (const Case& c : cases) {
    Query q(c.input);
    Status s = q.result->readToFirstResultSet();
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error(), c.text) << c.what;
    EXPECT_TRUE(q.transport->closed) << c.what;
    EXPECT_EQ(q.slot->transport, nullptr) << c.what;
  }
}

TEST(QueryResult, ConnectionLostDuringTheRowsIsAFinalError) {
  std::string lastPacketLost = reply(intColumns({"a"}) + intRow(1) + intRow(2), 18);
  // The columns take 13 bytes and each row 5, so the first packet's payload of 18 bytes holds the
  // columns and the first row. The second packet is 8 bytes of header and 5 of row, and these 13
  // bytes are cut off.
  lastPacketLost.resize(lastPacketLost.size() - 13);
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"the last packet never comes", lastPacketLost},
      {"the message ends inside a value", reply(intColumns({"a"}) + intRow(1) + "\xD1" + u16(2))},
  };
  for (const auto& c : cases) {
    Query q(c.input);
    ASSERT_TRUE(q.result->readToFirstResultSet().ok()) << c.what;
    // The row that arrived whole is still delivered; only the incomplete one is lost.
    EXPECT_EQ(q.rows(), std::vector<int64_t>{1}) << c.what;
    EXPECT_EQ(q.result->rowsError(), "driver: bad connection") << c.what;
    EXPECT_EQ(q.slot->transport, nullptr) << c.what;
  }
}

TEST(QueryResult, ClosingEarlySendsAttentionAndDrains) {
  Query q(reply(intColumns({"a"}) + intRow(1) + intRow(2) + done(0x10)) + reply(done(kAttn)));
  ASSERT_TRUE(q.result->readToFirstResultSet().ok());
  ASSERT_TRUE(q.result->nextRow());
  q.result->closeResult();
  EXPECT_EQ(q.transport->written(), kAttention);
  // The second row was still unread when the result was closed, and it must not turn up
  // afterwards. Stopping early is no error either.
  EXPECT_FALSE(q.result->nextRow());
  EXPECT_EQ(q.result->rowsError(), std::nullopt);
}

TEST(QueryResult, MangledRepliesAlwaysEndWithoutCrashing) {
  const std::string good = reply(intColumns({"a", "b"}) + intRow(1) + u32(2) + done(kMore) + error("e") +
                                 done(kError | kMore) + intColumns({"c"}) + intRow(3) + done(0));
  // A fixed seed gives the same 3000 inputs on each run, so a failing round can be repeated.
  uint32_t seed = 12345;
  // The comma operator first advances the seed, then returns 15 of its upper bits, a number from 0
  // to 32767. The unsigned arithmetic may wrap without harm.
  auto random = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 3000; ++round) {
    std::string input = good;
    const int flips = 1 + random() % 4;
    for (int i = 0; i < flips; ++i) input[random() % input.size()] = static_cast<char>(random() & 0xFF);
    // About one round in four also cuts the reply to a shorter length, possibly to nothing.
    if (random() % 4 == 0) input.resize(random() % input.size());
    Query q(input);
    if (q.result->readToFirstResultSet().ok()) {
      std::vector<ColumnValue> holders(q.result->columnNames()->size());
      for (int rows = 0; q.result->nextRow(); ++rows) {
        // Turns a loop that would not end into a test failure.
        ASSERT_LT(rows, 100);
        ASSERT_TRUE(q.result->rowValues(holders).ok());
      }
    }
    // Runs after failed queries too, so closing has to cope with a connection that was already
    // given up.
    q.result->closeResult();
  }
}

}  // namespace
}  // namespace sqlserver
