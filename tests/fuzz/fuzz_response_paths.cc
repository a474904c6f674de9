// A server's response read as a run reads it, twice: once with the row program
// taking every row it can straight from the packets (the content decoder's
// JSON consumer), once with every row decoded into ColumnValue holders (its
// holder consumer). The fuzzer chooses the response, the
// packet size and how the stream is cut into reads (the input of
// fuzz_response); the documents, the failures and the row counts must be the
// same.
#include <memory>
#include <string>

#include "render/rowcast.h"
#include "sqlserver/session/tds_query_result.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The result as it is, but without its column types: Rowcast then leaves
// every row to the holders.
class HoldersOnly : public sqlserver::QueryResult {
 public:
  explicit HoldersOnly(sqlserver::QueryResult& result) : result_(result) {}
  sqlserver::Result<std::vector<std::string>> columnNames() override { return result_.columnNames(); }
  bool nextRow() override { return result_.nextRow(); }
  sqlserver::Status rowValues(std::span<sqlserver::ColumnValue> holders) override {
    return result_.rowValues(holders);
  }
  void closeResult() override { result_.closeResult(); }
  std::optional<std::string> rowsError() const override { return result_.rowsError(); }

 private:
  sqlserver::QueryResult& result_;
};

std::string readAll(const std::string& stream, size_t readSize, bool offerRows) {
  static std::unique_ptr<sqlserver::Connection>& slot =
      *new std::unique_ptr<sqlserver::Connection>(&fuzz::freshConnection(nullptr));
  fuzz::freshConnection(fuzz::serverSide(stream, readSize));
  sqlserver::TdsQueryResult result(slot, [](std::string_view) {});
  if (auto first = result.readToFirstResultSet(); !first) return "first: " + first.error();
  HoldersOnly holders(result);
  sqlserver::QueryResult& rows = offerRows ? static_cast<sqlserver::QueryResult&>(result) : holders;
  std::string document;
  std::string outcome;
  {
    output::DocumentSink sink([&document](std::string_view text) {
      document = text;
      return sqlserver::Status::success();
    });
    auto written = render::Rowcast(rows, sink);
    if (!written) {
      outcome = "rows: " + written.error();
    } else {
      outcome = "count " + std::to_string(written->rowCount) + "; ";
      if (!sink.finish()) outcome += "finish failed; ";
    }
  }
  if (result.rowsError()) outcome += "rows error: " + *result.rowsError();
  result.closeResult();
  return outcome + "\n" + document;
}

}  // namespace

// Input: 2 bytes of packet data size, 1 byte of read size (0: no limit),
// then the response tokens.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const size_t perPacket = 1 + input.u16() % (sqlserver::kDefaultPacketSize - sqlserver::kPacketHeaderSize);
  const uint8_t readSize = input.byte();
  const std::string stream = sqlserver::testing::reply(input.rest(), perPacket);
  const size_t reads = readSize == 0 ? SIZE_MAX : readSize;
  FUZZ_CHECK(readAll(stream, reads, true) == readAll(stream, reads, false));
  return 0;
}
