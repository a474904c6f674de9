// Turns one server response into items, one at a time, in token order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sqlserver/values/column_decode.h"
#include "sqlserver/values/column_value.h"
#include "sqlserver/values/row_bytes_reader.h"
#include "sqlserver/wire/connection.h"
#include "sqlserver/wire/envchange.h"
#include "sqlserver/wire/packet_reader.h"
#include "sqlserver/base/result.h"
#include "sqlserver/wire/server_error.h"

namespace sqlserver {

enum class ItemKind : uint8_t {
  ColumnList,    // COLMETADATA
  Row,           // ROW or NBCROW
  Done,          // DONE or DONEPROC
  DoneInProc,    // DONEINPROC
  ReturnStatus,  // RETURNSTATUS
  Order,         // ORDER
  LoginAck,      // LOGINACK
  Sspi,          // SSPI; the response ends after it
  Failure,       // always the last item of a response
  End,           // the response has ended; no further items
};

// The caller keeps one item and passes it to every next(); only the fields of
// the item's kind are meaningful, the others keep stale values.
struct ResponseItem {
  ItemKind kind = ItemKind::End;
  // ColumnList: the connection's current column list, or null when the
  // COLMETADATA carried none (count 0xFFFF). Valid until the next COLMETADATA.
  const std::vector<Column>* columns = nullptr;
  // Row: one value per current column, in order. The vector is the reader's and
  // is overwritten by the next row; swap or copy values out to keep them.
  // Null when the row bytes reader (see readRowsWith) took the row.
  std::vector<ColumnValue>* row = nullptr;
  // Done, DoneInProc.
  uint16_t doneStatus = 0;
  uint64_t rowCount = 0;
  // Done: every ERROR of this response so far (never emptied within it).
  std::vector<ServerError> errors;
  int32_t returnStatus = 0;       // ReturnStatus
  std::vector<uint16_t> order;    // Order: column numbers
  LoginAck loginAck;              // LoginAck
  std::string sspi;               // Sspi: the token's bytes
  std::string failure;            // Failure: the text
  FailureKind failureKind = FailureKind::Other;  // Failure: what callers decide on
};

// The failed-DONE rule for a Done item (DoneInProc items never fail).
inline bool doneFailed(const ResponseItem& done) {
  return done.kind == ItemKind::Done && doneFailed(done.doneStatus, done.errors);
}

// Driven by its caller: begin() after sending a request, then next() until it
// yields End. No thread, no queue: a row costs one next() call and decodes into
// the same holders every time.
//
//   ResponseReader reader(conn);
//   reader.begin();
//   ResponseItem item;
//   for (reader.next(item); item.kind != ItemKind::End; reader.next(item)) ...
class ResponseReader {
 public:
  explicit ResponseReader(Connection& conn, WarningSink warn = writeWarningToStderr);

  // Starts reading the server's next response. Nothing is read until next().
  void begin();
  // The next item. After Failure, Sspi, or a DONE/DONEPROC without DONE_MORE,
  // the following call yields End, and so does every call after that.
  void next(ResponseItem& item);
  // True once the response has ended (its last item was produced).
  bool ended() const { return state_ == State::Ended; }

  // Stops the response early. While it is still being read: sends ATTENTION
  // and drops every token, into further responses, up to a DONE with
  // DONE_ATTN. After the response has ended: sends nothing. Fails with the
  // write's or the read's text; the response has ended either way.
  // After a read that a stop request interrupted (the Failure item's kind is
  // StopRequested) the response still counts as being read: the token
  // cannot be resumed, so the rest is dropped whole messages at a time.
  Status cancel();
  // Sends ATTENTION like cancel() when the response is still being read, but
  // reads nothing more: for a caller about to drop the connection anyway.
  Status abandon();

  // Offers every row to `rows` first (null: none); the rows it does not take
  // are decoded into the item's values. It must outlive its use here.
  void readRowsWith(RowBytesReader* rows) { rowBytes_ = rows; }

  // The ERROR tokens of the current response so far.
  const std::vector<ServerError>& errors() const { return errors_; }

 private:
  // Interrupted: a stop request ended a read; the server is still answering.
  enum class State : uint8_t { Idle, Waiting, Reading, Interrupted, Ended };

  Status startMessage();
  // Reads one token. Sets `produced` when it yields an item for the caller.
  Status readToken(ResponseItem& item, bool& produced);
  Status readReturnStatus(ResponseItem& item);
  Status readColumnMetadata(ResponseItem& item);
  Status readRow(ResponseItem& item, bool nullBitmap);
  size_t readRowAcrossPackets(const uint8_t* nullBitmap);
  void offerFollowingRows(size_t bitmapBytes);
  Status readDone(uint8_t token, ResponseItem& item);
  Status readError();
  Status readLoginAck(ResponseItem& item);
  Status readEnvChange();
  Status readReturnValue();
  Status readFeatureExtAck();
  Status readOrder(ResponseItem& item);
  Status readSspi(ResponseItem& item);
  Status skipCounted16();
  Status dropToAttentionAck();
  void chooseDecoders();
  Status streamFailure();
  void endWith(ResponseItem& item, Failure failure);

  Connection& conn_;
  WarningSink warn_;
  PacketReader in_;
  State state_ = State::Idle;
  std::vector<ServerError> errors_;
  std::vector<ColumnValue> row_;
  std::vector<ValueDecoder> decoders_;  // one per current column
  RowBytesReader* rowBytes_ = nullptr;
  bool draining_ = false;   // inside cancel(): tokens are read only to be dropped
  std::string nullBitmap_;  // NBCROW
  // The rest of the current packet and the next one's data, for a row that
  // runs from one into the other: at most two packets.
  std::string acrossPackets_;
};

}  // namespace sqlserver
