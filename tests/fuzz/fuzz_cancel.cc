// Cancelling a response: a run that stops reading early (it has its rows, or
// a stop request interrupted a read, or the server reported a failure) sends
// ATTENTION and drops what follows up to the acknowledgement, within a
// deadline. The fuzzer decides when reads are interrupted or time out, how
// many rows the run takes before it closes, and what the server sends.
//
// Input: 2 bytes of packet data size, 1 byte n, n bytes of read script (see
// FakeTransport::script), 1 byte of rows to take before closing, 1 byte k,
// then the response tokens; their last k bytes, when k is not 0, travel as a
// message of their own (as an ATTENTION acknowledgement does).
#include <memory>
#include <vector>

#include "sqlserver/session/tds_query_result.h"
#include "sqlserver/wire/packet.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// What the client wrote: nothing, or one ATTENTION packet (header only).
void checkAttentionOnly(const fuzz::FakeTransport& server) {
  FUZZ_CHECK(server.writes.size() <= 1);
  if (server.writes.empty()) return;
  const std::string& w = server.writes[0];
  FUZZ_CHECK(w.size() == sqlserver::kPacketHeaderSize);
  FUZZ_CHECK(static_cast<uint8_t>(w[0]) == sqlserver::kPacketAttention);
  FUZZ_CHECK(static_cast<uint8_t>(w[1]) == sqlserver::kStatusEndOfMessage);
  FUZZ_CHECK(static_cast<uint8_t>(w[3]) == sqlserver::kPacketHeaderSize && w[2] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const size_t perPacket = 1 + input.u16() % (sqlserver::kDefaultPacketSize - sqlserver::kPacketHeaderSize);
  const std::string_view script = input.take(input.byte());
  const size_t rowsToTake = input.byte();
  const size_t second = std::min<size_t>(input.byte(), input.rest().size());
  const std::string_view tokens = input.rest();

  std::string stream = sqlserver::testing::reply(tokens.substr(0, tokens.size() - second), perPacket);
  if (second > 0) stream += sqlserver::testing::reply(tokens.substr(tokens.size() - second), perPacket);

  static std::unique_ptr<sqlserver::Connection>& slot =
      *new std::unique_ptr<sqlserver::Connection>(&fuzz::freshConnection(nullptr));
  auto owned = fuzz::serverSide(std::move(stream), SIZE_MAX, script);
  const fuzz::FakeTransport& server = *owned;
  fuzz::freshConnection(std::move(owned));

  {
    sqlserver::TdsQueryResult result(slot, [](std::string_view line) { FUZZ_CHECK(!line.empty()); });
    if (sqlserver::Status first = result.readToFirstResultSet(); first) {
      auto names = result.columnNames();
      FUZZ_CHECK(names.ok());
      std::vector<sqlserver::ColumnValue> holders(names->size());
      for (size_t taken = 0; taken < rowsToTake && result.nextRow(); ++taken) {
        FUZZ_CHECK(result.rowValues(holders).ok());
      }
      if (result.rowsError()) FUZZ_CHECK(!result.rowsError()->empty());
      result.closeResult();
    } else {
      FUZZ_CHECK(!first.error().empty());
    }
    FUZZ_CHECK(!result.nextRow());
    // Still connected: the cancel went through and its deadline is lifted.
    if (slot->transport) {
      checkAttentionOnly(server);
      FUZZ_CHECK(!server.deadline);
    }
  }
  return 0;
}
