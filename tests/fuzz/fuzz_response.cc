// A server's response to the batch, after login, read exactly as a run reads
// it: up to the first result set, the column names, every row through row
// rendering, the document, and the close that cancels what is left. The
// fuzzer chooses the packet size and how the stream is cut into reads.
//
// Input: 2 bytes of packet data size, 1 byte of read size (0: no limit),
// 1 byte n, then the response tokens; their last n bytes, when n is not 0,
// travel as a message of their own (as an ATTENTION acknowledgement does).
#include <memory>
#include <vector>

#include "render/rowcast.h"
#include "sqlserver/session/tds_query_result.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/json_check.h"
#include "tests/fuzz/no_address_reservation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const size_t perPacket = 1 + input.u16() % (sqlserver::kDefaultPacketSize - sqlserver::kPacketHeaderSize);
  const uint8_t readSize = input.byte();
  const size_t second = std::min<size_t>(input.byte(), input.rest().size());
  const std::string_view tokens = input.rest();

  std::string stream = sqlserver::testing::reply(tokens.substr(0, tokens.size() - second), perPacket);
  if (second > 0) stream += sqlserver::testing::reply(tokens.substr(tokens.size() - second), perPacket);

  // The slot that a database handle keeps, around the reused connection.
  static std::unique_ptr<sqlserver::Connection>& slot =
      *new std::unique_ptr<sqlserver::Connection>(&fuzz::freshConnection(nullptr));
  fuzz::freshConnection(fuzz::serverSide(std::move(stream), readSize == 0 ? SIZE_MAX : readSize));
  sqlserver::TdsQueryResult result(slot, [](std::string_view line) { FUZZ_CHECK(!line.empty()); });
  if (!result.readToFirstResultSet()) return 0;  // the run reports it and ends
  auto names = result.columnNames();
  FUZZ_CHECK(names.ok());
  // As the run sequence drives it: the document is finished only when the
  // rows ended without a failure, and taken back otherwise.
  std::string document;
  output::DocumentSink sink([&document](std::string_view line) {
    document = line;
    return sqlserver::Status::success();
  });
  auto rows = render::Rowcast(result, sink);
  if (rows && !result.rowsError()) {
    FUZZ_CHECK(sink.finish().ok());
    std::vector<std::unique_ptr<fuzz::Json>> texts;
    FUZZ_CHECK(fuzz::splitDocument(document, rows->rowCount, texts));
    FUZZ_CHECK(texts.size() == rows->rowCount);
  } else {
    sink.discard();
  }
  result.closeResult();
  result.closeResult();  // a second close does nothing
  FUZZ_CHECK(!result.nextRow());
  return 0;
}
