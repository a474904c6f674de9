/*
 * Feeds recorded and hand-built token streams to a ResponseReader and checks the items, connection
 * state and failure texts that come out. A test wraps tokens into packets, passes them to serve(),
 * which puts a FakeTransport over them into a fresh Connection, and then calls begin() and next()
 * up to End. describe() flattens an item to a short string, so a whole response compares as one
 * list. The reader takes its bytes from conn and records the database, packet size and columns
 * there, so serve() has to run before reading starts and state checks come after it.
 */
#include "sqlserver/wire/response_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sqlserver/wire/packet_writer.h"
#include "tests/support/fake_transport.h"
#include "tests/support/hex_fixture.h"
#include "tests/support/tds_bytes.h"
#include "tests/support/tds_packets.h"

namespace sqlserver {
namespace {

using namespace sqlserver::testing;
using namespace std::string_literals;

// What a test sees of one item, compactly.
std::string describe(const ResponseItem& item) {
  switch (item.kind) {
    case ItemKind::ColumnList: {
      // A list without metadata arrives as a null pointer, which must be told apart from a list
      // that is merely short.
      if (!item.columns) return "columns: none";
      std::string s = "columns:";
      for (const Column& c : *item.columns) s += " '" + c.name + "'";
      return s;
    }
    case ItemKind::Row: {
      std::string s = "row:";
      for (const ColumnValue& v : *item.row) {
        switch (v.kind) {
          case ValueKind::Null: s += " null"; break;
          case ValueKind::Integer: s += " " + std::to_string(v.integer); break;
          case ValueKind::Text: s += " '" + v.data + "'"; break;
          default: s += " ?"; break;
        }
      }
      return s;
    }
    case ItemKind::Done: {
      std::string s = "done " + std::to_string(item.doneStatus) + " rows " + std::to_string(item.rowCount);
      // doneFailed() looks at more than the status: a DONE with the error bit and no ERROR token
      // fails, and so does one with status 16 when errors were collected earlier in the response.
      if (doneFailed(item)) s += " failed: " + doneFailureText(item.errors);
      return s;
    }
    // Prints no failure even when the error bit is set; errors show up in the text of the next
    // Done.
    case ItemKind::DoneInProc:
      return "doneinproc " + std::to_string(item.doneStatus) + " rows " + std::to_string(item.rowCount);
    case ItemKind::ReturnStatus: return "return status " + std::to_string(item.returnStatus);
    case ItemKind::Order: {
      std::string s = "order:";
      for (uint16_t c : item.order) s += " " + std::to_string(c);
      return s;
    }
    case ItemKind::LoginAck: return "loginack";
    case ItemKind::Sspi: return "sspi " + std::to_string(item.sspi.size()) + " bytes";
    case ItemKind::Failure: return "failure: " + item.failure;
    case ItemKind::End: return "end";
  }
  return "?";
}

// Holds the connection and the collected warnings for one test. A test may serve several streams
// in turn, but warnings is not cleared between them.
class ResponseReaderTest : public ::testing::Test {
 protected:
  // Replacing the whole Connection keeps the database, columns and buffered bytes of an earlier
  // case out of the next one. The returned transport can still be adjusted, for example its
  // maxRead, because nothing has been read yet.
  FakeTransport& serve(std::string bytes) {
    conn = Connection();
    auto transport = std::make_unique<FakeTransport>(std::move(bytes));
    // Taken before the move, since ownership passes to conn. The pointer is good until the next
    // serve() replaces the connection.
    fake = transport.get();
    conn.transport = std::move(transport);
    return *fake;
  }
  // Every item of one response, End included.
  std::vector<std::string> readResponse(ResponseReader& reader) {
    std::vector<std::string> items;
    reader.begin();
    ResponseItem item;
    do {
      reader.next(item);
      // The limit of 1000 turns a reader that never reaches End into a failed comparison instead
      // of a hang.
      items.push_back(describe(item));
    } while (item.kind != ItemKind::End && items.size() < 1000);
    return items;
  }
  // Makes a new reader for the call, so nothing the reader itself remembers carries over; its
  // warnings are appended to the fixture's string.
  std::vector<std::string> readResponse() {
    ResponseReader reader(conn, [this](std::string_view line) { warnings += line; });
    return readResponse(reader);
  }
  using Items = std::vector<std::string>;
  Connection conn;
  FakeTransport* fake = nullptr;
  std::string warnings;
};

TEST_F(ResponseReaderTest, RealServerResultSets) {
  struct Case {
    const char* fixture;
    Items items;
  } cases[] = {
      {"08-select-count-int-row.hex", {"columns: ''", "row: 0", "done 16 rows 1", "end"}},
      {"09-nbcrow-select-null-null.hex", {"columns: 'c1' 'c2'", "row: null null", "done 16 rows 1", "end"}},
      {"10-nbcrow-and-row-mixed-nulls.hex",
       {"columns: 'c1' 'c2'", "row: null null", "row: null 2", "row: 1 null", "done 16 rows 3", "end"}},
      {"11-sqlbatch-response-varchar-foo-bar.hex", {"columns: 'bar'", "row: 'foo'", "done 16 rows 1", "end"}},
      {"36-mstds-4.7-sqlbatch-response.hex", {"columns: 'bar'", "row: 'foo'", "done 16 rows 1", "end"}},
  };
  for (const Case& c : cases) {
    // SIZE_MAX lets a read deliver all it can, while 1 makes headers, tokens and values arrive
    // byte by byte. Both must give the same items. The stream is served anew for each run because
    // reading uses it up.
    for (size_t maxRead : {SIZE_MAX, size_t{1}}) {
      serve(loadHexFixture(std::string("real-server/") + c.fixture)).maxRead = maxRead;
      EXPECT_EQ(readResponse(), c.items) << c.fixture << " maxRead " << maxRead;
    }
  }
}

TEST_F(ResponseReaderTest, RealServerLoginResponse) {
  // This fixture holds bare tokens, so reply() adds the packet headers; the result set fixtures
  // above are served with the headers they already have.
  serve(reply(loadHexFixture("real-server/13-login-response-sql2017-tokens.hex")));
  ResponseReader reader(conn);
  reader.begin();
  ResponseItem item;
  reader.next(item);
  ASSERT_EQ(describe(item), "loginack");
  EXPECT_EQ(item.loginAck.interfaceType, 1);
  EXPECT_EQ(item.loginAck.tdsVersion, 0x74000004u);
  // The explicit length keeps the two trailing NULs: 20 characters of text plus 2 make 22. Without
  // it the literal would end at the first NUL.
  EXPECT_EQ(item.loginAck.programName, std::string("Microsoft SQL Server\0\0", 22));
  // One byte major, one byte minor, two bytes build: 0x0E is 14, 0x00 is 0 and 0x0BDE is 3038.
  EXPECT_EQ(item.loginAck.programVersion, 0x0E000BDEu);  // 14.0.3038
  reader.next(item);
  EXPECT_EQ(describe(item), "done 0 rows 0");  // the INFO tokens never show
  EXPECT_TRUE(item.errors.empty());
  reader.next(item);
  EXPECT_EQ(describe(item), "end");
  // These come from ENVCHANGE tokens, which change the connection while next() runs and yield no
  // item of their own.
  EXPECT_EQ(conn.database, "master");
  EXPECT_EQ(conn.packetSize, 8000u);
}

TEST_F(ResponseReaderTest, DocumentLoginResponseWithHeader) {
  serve(loadHexFixture("real-server/33-mstds-4.4-login-response.hex"));
  EXPECT_EQ(readResponse(), (Items{"loginack", "done 0 rows 0", "end"}));
}

TEST_F(ResponseReaderTest, ServerErrorMakesTheDoneFail) {
  std::string error = loadHexFixture("real-server/14-error-207-invalid-column.hex");
  serve(reply(error + done(kDoneError | kDoneCount)));
  ResponseReader reader(conn);
  reader.begin();
  ResponseItem item;
  reader.next(item);
  // 18 is kDoneError (2) plus kDoneCount (16).
  EXPECT_EQ(describe(item), "done 18 rows 0 failed: mssql: Invalid column name 'fsdf'.");
  ASSERT_EQ(item.errors.size(), 1u);
  const ServerError& e = item.errors[0];
  EXPECT_EQ(e.number, 207);
  EXPECT_EQ(e.state, 1);
  EXPECT_EQ(e.severity, 16);
  EXPECT_EQ(e.server, "a688092a79f5");
  EXPECT_EQ(e.procedure, "");
  EXPECT_EQ(e.line, 1);
}

TEST_F(ResponseReaderTest, InfoTokensAreDropped) {
  serve(reply(loadHexFixture("real-server/18-info-tokens-5701-5703-sql2017.hex") + done(0)));
  EXPECT_EQ(readResponse(), (Items{"done 0 rows 0", "end"}));
}

TEST_F(ResponseReaderTest, SingleTokenSamples) {
  std::string t = loadHexFixture("real-server/20-token-fragments-r2dbc.hex");
  // Cuts the half-open range [from, to) out of the fixture. The first slice, 0x00 to 0x0d, is one
  // 13-byte DONE token.
  auto slice = [&](size_t from, size_t to) { return t.substr(from, to - from); };
  struct Case {
    std::string tokens;
    Items items;
  } cases[] = {
      {slice(0x00, 0x0d), {"done 16 rows 1", "end"}},
      {slice(0x0d, 0x1a), {"done 18 rows 1 failed: mssql: Request failed but didn't provide reason", "end"}},
      {slice(0x1a, 0x34), {"doneinproc 16 rows 1", "done 16 rows 1", "end"}},
      // RETURNVALUE is read past; ORDER follows it.
      {slice(0x34, 0x4b) + done(0), {"order: 2", "done 0 rows 0", "end"}},
      // COLINFO is not a token this client reads.
      {slice(0x4b, 0x57), {"failure: unknown token type returned: token(165)", "end"}},
      {slice(0x6d, 0xad) + done(0), {"done 0 rows 0", "end"}},
  };
  for (const Case& c : cases) {
    serve(reply(c.tokens));
    EXPECT_EQ(readResponse(), c.items);
  }
  // serve() resets conn for each case, so this sees only the last one, whose slice changes the
  // database without yielding an item.
  EXPECT_EQ(conn.database, "master");
}

TEST_F(ResponseReaderTest, ErrorListIsNeverEmptiedWithinAResponse) {
  std::string colmetadata = std::string("\x81\x01\x00", 3) + u32(0) + u16(1) + "\x38" + bVarchar("n");
  // The first DONE has status 3, more plus error, so reading goes on. The second has status 16 and
  // no error bit, yet it fails with the same text because the error is still in the list.
  serve(reply(errorToken(8134, "Divide by zero error encountered.") + done(kDoneMore | kDoneError) +
              colmetadata + "\xD1" + u32(5) + done(kDoneCount, 1)));
  EXPECT_EQ(readResponse(), (Items{"done 3 rows 0 failed: mssql: Divide by zero error encountered.",
                                   "columns: 'n'", "row: 5",
                                   "done 16 rows 1 failed: mssql: Divide by zero error encountered.", "end"}));
}

TEST_F(ResponseReaderTest, LastErrorMessageIsTheFailureText) {
  serve(reply(errorToken(1, "first") + errorToken(2, "second") + done(kDoneError)));
  EXPECT_EQ(readResponse(), (Items{"done 2 rows 0 failed: mssql: second", "end"}));
}

TEST_F(ResponseReaderTest, EndlessErrorsKeepOnlyTheMostRecentEntries) {
  std::string errors;
  for (int i = 1; i <= 5000; ++i) errors += errorToken(i, "error " + std::to_string(i));
  serve(reply(errors + done(kDoneError)));
  ResponseReader reader(conn, [](std::string_view) {});
  reader.begin();
  ResponseItem item;
  reader.next(item);
  ASSERT_EQ(item.kind, ItemKind::Done);
  // Only 64 of the 5000 errors are kept, which bounds the memory a server can make the client use.
  // The newest stays at the back, where the failure text is taken from.
  EXPECT_EQ(item.errors.size(), 64u);
  EXPECT_EQ(item.errors.back().message, "error 5000");
}

TEST_F(ResponseReaderTest, DoneInProcCarriesNoErrorsButTheNextDoneDoes) {
  // The third argument of done() picks the token type: 0xFF gives the DONEINPROC item, 0xFE one
  // reported as a plain Done. That last token has status 0 and fails only through the error
  // collected before it. The cast sends -6 as its 32-bit two's complement pattern, which must be
  // read back as signed.
  serve(reply(errorToken(50000, "raised in proc") + done(kDoneError, 0, 0xFF) + std::string("\x79") + u32(static_cast<uint32_t>(-6)) +
              done(0, 0, 0xFE)));
  EXPECT_EQ(readResponse(),
            (Items{"doneinproc 2 rows 0", "return status -6", "done 0 rows 0 failed: mssql: raised in proc", "end"}));
}

TEST_F(ResponseReaderTest, ErrorListStartsEmptyForEachResponse) {
  serve(reply(errorToken(1, "old") + done(kDoneError)) + reply(done(0)));
  // One reader serves both responses, so the clean second DONE shows that starting a response
  // clears the errors, not that a new reader was made.
  ResponseReader reader(conn);
  EXPECT_EQ(readResponse(reader), (Items{"done 2 rows 0 failed: mssql: old", "end"}));
  EXPECT_EQ(readResponse(reader), (Items{"done 0 rows 0", "end"}));
}

TEST_F(ResponseReaderTest, NbcRowBitmapCoversNineColumns) {
  std::string tokens = "\x81" + u16(9);
  for (int i = 0; i < 9; ++i) tokens += u32(0) + u16(1) + "\x38" + bVarchar("c" + std::to_string(i));
  // Nine columns need two bitmap bytes, lowest bit first. Bit 0 of the first byte marks c0 as null
  // and bit 0 of the second marks c8, so only the seven values for c1 to c7 follow.
  tokens += "\xD2\x01\x01";
  for (int i = 1; i <= 7; ++i) tokens += u32(i * 10);
  tokens += done(kDoneCount, 1);
  serve(reply(tokens));
  EXPECT_EQ(readResponse(), (Items{"columns: 'c0' 'c1' 'c2' 'c3' 'c4' 'c5' 'c6' 'c7' 'c8'",
                                   "row: null 10 20 30 40 50 60 70 null", "done 16 rows 1", "end"}));
}

TEST_F(ResponseReaderTest, ColumnListWithoutColumns) {
  // A column count of 0xFFFF means that no metadata follows; taken as a number it would ask for
  // 65535 columns.
  serve(reply("\x81\xFF\xFF" + done(0)));
  EXPECT_EQ(readResponse(), (Items{"columns: none", "done 0 rows 0", "end"}));
  EXPECT_TRUE(conn.columns.empty());
}

TEST_F(ResponseReaderTest, DoneMoreKeepsReadingAndTheLastDoneEnds) {
  // 17 is more (1) plus count (16), so reading continues. Status 16 lacks the more bit and ends
  // the response, so the trailing DONE never shows.
  serve(reply(done(kDoneMore | kDoneCount, 3) + done(kDoneCount, 4) + done(0)));
  EXPECT_EQ(readResponse(), (Items{"done 17 rows 3", "done 16 rows 4", "end"}));
}

TEST_F(ResponseReaderTest, ServerInternalErrorEndsTheResponse) {
  // The server error bit outweighs the more bit: a Failure replaces the Done item and the DONE
  // after it is not reported.
  serve(reply(done(kDoneServerError | kDoneMore) + done(0)));
  EXPECT_EQ(readResponse(), (Items{"failure: SQL Server had internal error", "end"}));
}

TEST_F(ResponseReaderTest, SspiEndsTheResponse) {
  // The s suffix keeps the embedded NUL, so the data is 7 + 1 + 9 = 17 bytes. The SSPI token ends
  // the response without a DONE, because the client has to answer it first.
  serve(reply(counted(0xED, "NTLMSSP\0challenge"s) + done(0)));
  EXPECT_EQ(readResponse(), (Items{"sspi 17 bytes", "end"}));
}

TEST_F(ResponseReaderTest, EnvChangesApplyInOrderAndUnknownTypesWarn) {
  // Each database change carries the new name, then the old one, so the last change leaves
  // "model". The unknown type between them must be skipped by its length for the next change to be
  // found.
  serve(reply(envChange(1, bVarchar("tempdb") + bVarchar("master")) + envChange(99, "xyz") +
              envChange(1, bVarchar("model") + bVarchar("tempdb")) + done(0)));
  EXPECT_EQ(readResponse(), (Items{"done 0 rows 0", "end"}));
  EXPECT_EQ(conn.database, "model");
  const std::string line = "WARN: Unknown ENVCHANGE record detected with type id = 99\n";
  // The first 20 characters are the time stamp, which varies from run to run, so only their number
  // is checked.
  ASSERT_EQ(warnings.size(), 20 + line.size());  // one dated line
  EXPECT_EQ(warnings.substr(20), line);
}

TEST_F(ResponseReaderTest, PacketSizeChangeAppliesToReadingAndWriting) {
  // The login response raises the size to 8000 in its first packet; its
  // second packet is already longer than 4096 bytes.
  std::string first = envChange(4, bVarchar("8000") + bVarchar("4096"));
  // 1900 characters take 3800 bytes in UTF-16, so two such tokens land between the old limit of
  // 4096 and the new one of 8000. The assertions below add 8 because the packet header counts
  // towards its length.
  std::string info = errorToken(5701, std::string(1900, 'i'), 0xAB);
  std::string second = info + info + done(0);
  ASSERT_GT(second.size() + 8, 4096u);
  ASSERT_LE(second.size() + 8, 8000u);
  serve(packet(kPacketReply, 0x00, first, 1) + packet(kPacketReply, 0x01, second, 2));
  EXPECT_EQ(readResponse(), (Items{"done 0 rows 0", "end"}));
  EXPECT_EQ(conn.packetSize, 8000u);

  // The 10000 bytes need two packets at the new size, the first filled to 8000 with its header; at
  // 4096 they would need three.
  PacketWriter out(conn);
  out.begin(kPacketSqlBatch);
  ASSERT_TRUE(out.append(std::string(10000, 'q')).ok());
  ASSERT_TRUE(out.finish().ok());
  ASSERT_EQ(fake->writes.size(), 2u);
  EXPECT_EQ(fake->writes[0].size(), 8000u);
}

TEST_F(ResponseReaderTest, FailuresEndTheResponseWithTheirText) {
  // "EOF" means the data ended where a packet could have begun, "unexpected EOF" that it ended
  // within one: 15 bytes are the 8-byte header and 7 of the 13 bytes of the DONE. Many streams go
  // on with a valid DONE, which must not appear after the failure.
  struct Case {
    const char* name;
    std::string stream;
    const char* failure;
  } cases[] = {
      {"closed before the reply", "", "EOF"},
      {"not a reply", message(kPacketPrelogin, done(0)), "unexpected packet type in reply: got 18, expected 4"},
      {"closed inside a packet", reply(done(0)).substr(0, 15), "unexpected EOF"},
      {"unknown token", reply("\x01" + done(0)), "unknown token type returned: token(1)"},
      {"bad ENVCHANGE", reply(envChange(7, std::string("\x04" "abcd", 5)) + done(0)),
       "Invalid TDS stream: Invalid SQL Collation size value returned from server: 4"},
      {"packet size above the buffers", reply(envChange(4, bVarchar("70000")) + done(0)),
       "Invalid TDS stream: Invalid Packet size value returned from server (70000): "
       "larger than the 65536-byte packet buffers"},
      {"routing over another protocol", reply(envChange(20, u16(5) + "\x02" + u16(1) + u16(0)) + done(0)),
       "Invalid TDS stream: Unsupported routing protocol 2, only TCP (0) is supported"},
      {"ERROR cut short", reply(counted(0xAA, u32(1) + "\x01\x10" + u16(50) + "ab") + done(0)),
       "Invalid TDS stream: ERROR token is shorter than its fields"},
      {"LOGINACK cut short", reply(counted(0xAD, "\x01\x74\x00\x00\x04\x09"s) + done(0)),
       "Invalid TDS stream: LOGINACK token is shorter than its fields"},
  };
  for (const Case& c : cases) {
    serve(c.stream);
    EXPECT_EQ(readResponse(), (Items{std::string("failure: ") + c.failure, "end"})) << c.name;
  }
}

TEST_F(ResponseReaderTest, MessageEndingBeforeTheLastDoneIsEndOfData) {
  // The more bit promises another token, so the end of the message after it is a failure and not a
  // normal end.
  serve(reply(done(kDoneMore)));
  EXPECT_EQ(readResponse(), (Items{"done 1 rows 0", "failure: EOF", "end"}));
  std::string intColumn = "\x81" + u16(1) + u32(0) + u16(1) + "\x38" + bVarchar("n");
  serve(reply(intColumn + "\xD1\x01\x02"));  // an int cut after two bytes
  EXPECT_EQ(readResponse(), (Items{"columns: 'n'", "failure: EOF", "end"}));
}

TEST_F(ResponseReaderTest, NothingFollowsAFailure) {
  // The second reply is complete and valid, so it would show up as a Done if the reader went on
  // past the failure.
  serve(reply("\x02" + done(0)) + reply(done(0)));
  ResponseReader reader(conn);
  reader.begin();
  ResponseItem item;
  reader.next(item);
  EXPECT_EQ(item.kind, ItemKind::Failure);
  for (int i = 0; i < 3; ++i) {
    reader.next(item);
    EXPECT_EQ(item.kind, ItemKind::End);
  }
  EXPECT_TRUE(reader.ended());
}

TEST_F(ResponseReaderTest, ValueDecodingFailureKeepsItsOwnText) {
  // nvarchar(10) holding 3 bytes: not whole UTF-16 units.
  std::string tokens = "\x81" + u16(1) + u32(0) + u16(1) + "\xE7" + u16(20) +
                       std::string("\x09\x04\xD0\x00\x34", 5) + bVarchar("s") + "\xD1" + u16(3) + "abc" + done(0);
  serve(reply(tokens));
  std::vector<std::string> items = readResponse();
  // Column list, failure, end: the row itself is whole, so the failure comes from decoding its
  // value and not from missing data.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1], "failure: Invalid TDS stream: Invalid UCS2 encoding: Illegal UCS2 string length: 3");
}

// Takes the rows of one int column straight from the bytes, as the row
// program does, and answers kRunsPast for a row cut short.
class IntRowBytes : public RowBytesReader {
 public:
  // The bytes start after the row's token byte. Returns how many were used, which tells the reader
  // where the next token begins; nothing may be recorded for a row that is cut short, or it would
  // be counted twice when offered again.
  size_t readRow(const uint8_t* bytes, size_t size, const uint8_t*) override {
    if (size < 4) return kRunsPast;
    int32_t value;
    // A row can start at any address in the packet, so the value is copied and not read through an
    // int pointer.
    std::memcpy(&value, bytes, 4);
    taken.push_back(value);
    return 4;
  }
  std::vector<int32_t> taken;
};

// A row cut by a packet boundary is offered again joined to the next packet
// when that has arrived whole (and only then), and the reading goes on in
// that packet after the row. The rows that follow a taken row in its packet
// are offered in the same item.
TEST_F(ResponseReaderTest, RowsRunningPastTheirPacketAreOfferedJoinedToTheNext) {
  const std::string columns = "\x81" + u16(1) + u32(0) + u16(1) + "\x38" + bVarchar("n");
  const std::string tokens =
      columns + "\xD1" + u32(10) + "\xD1" + u32(20) + "\xD1" + u32(30) + done(kDoneCount, 3);
  // The first row takes 5 bytes, token and value; the next 3 are the second row's token and half
  // of its value.
  const size_t cut = columns.size() + 5 + 3;  // two bytes into the second row's value
  const std::string first = packet(kPacketReply, 0x00, tokens.substr(0, cut), 1);
  std::string second = packet(kPacketReply, 0x01, tokens.substr(cut), 2);
  std::string tooLong = second;
  // Byte 2 is the high byte of the big-endian packet length, so the length becomes at least
  // 0xFF00, or 65280.
  tooLong[2] = '\xFF';  // a length above the packet size
  struct Case {
    const char* name;
    std::string input;
    size_t maxRead;
    Items items;
    std::vector<int32_t> taken;
  };
  // With both packets there, the second "taken" covers row 20, joined, and row 30 after it. When a
  // read stops at the end of the first packet, row 20 is decoded the ordinary way and only 10 and
  // 30 reach the row reader. A bad header on the second packet must fail the response before row
  // 20 is offered.
  const Case cases[] = {
      {"next packet there", first + second, SIZE_MAX,
       {"columns: 'n'", "taken", "taken", "done 16 rows 3", "end"}, {10, 20, 30}},
      {"next packet not yet read", first + second, first.size(),
       {"columns: 'n'", "taken", "row: 20", "taken", "done 16 rows 3", "end"}, {10, 30}},
      {"next packet too long", first + tooLong, SIZE_MAX,
       {"columns: 'n'", "taken", "failure: Invalid packet size, it is longer than buffer size", "end"}, {10}},
  };
  for (const Case& c : cases) {
    serve(c.input).maxRead = c.maxRead;
    IntRowBytes rows;
    ResponseReader reader(conn, [](std::string_view) {});
    reader.begin();
    Items items;
    ResponseItem item;
    do {
      reader.next(item);
      // A taken row comes as a Row item with a null row pointer, which describe() would
      // dereference.
      items.push_back(item.kind == ItemKind::Row && item.row == nullptr ? "taken" : describe(item));
      // Set before the next call to next(), so that the very first row is already offered to it.
      if (item.kind == ItemKind::ColumnList) reader.readRowsWith(&rows);  // made for these columns
    } while (item.kind != ItemKind::End && items.size() < 20);
    EXPECT_EQ(items, c.items) << c.name;
    EXPECT_EQ(rows.taken, c.taken) << c.name;
  }
}

}  // namespace
}  // namespace sqlserver
