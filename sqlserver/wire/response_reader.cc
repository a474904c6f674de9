#include "sqlserver/wire/response_reader.h"

#include "sqlserver/values/column_decode.h"
#include "sqlserver/wire/packet_writer.h"
#include "sqlserver/text/utf16.h"

namespace sqlserver {
namespace {

// Token types (MS-TDS 2.2.7).
constexpr uint8_t kTokenReturnStatus = 0x79;
constexpr uint8_t kTokenColMetadata = 0x81;
constexpr uint8_t kTokenOrder = 0xA9;
constexpr uint8_t kTokenError = 0xAA;
constexpr uint8_t kTokenInfo = 0xAB;
constexpr uint8_t kTokenReturnValue = 0xAC;
constexpr uint8_t kTokenLoginAck = 0xAD;
constexpr uint8_t kTokenFeatureExtAck = 0xAE;
constexpr uint8_t kTokenRow = 0xD1;
constexpr uint8_t kTokenNbcRow = 0xD2;
constexpr uint8_t kTokenEnvChange = 0xE3;
constexpr uint8_t kTokenSspi = 0xED;
constexpr uint8_t kTokenDone = 0xFD;
constexpr uint8_t kTokenDoneProc = 0xFE;
constexpr uint8_t kTokenDoneInProc = 0xFF;

// COLMETADATA's column count when the result has no columns at all.
constexpr uint16_t kNoColumns = 0xFFFF;
constexpr uint8_t kFeatureExtTerminator = 0xFF;

uint32_t bigEndian32(std::string_view b, size_t at) {
  return (uint32_t{static_cast<uint8_t>(b[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(b[at + 3])};
}

}  // namespace

ResponseReader::ResponseReader(Connection& conn, WarningSink warn)
    : conn_(conn), warn_(std::move(warn)), in_(conn) {}

void ResponseReader::begin() {
  state_ = State::Waiting;
  errors_.clear();
}

void ResponseReader::next(ResponseItem& item) {
  if (state_ == State::Idle || state_ == State::Ended) {
    item.kind = ItemKind::End;
    return;
  }
  if (state_ == State::Waiting) {
    if (Status s = startMessage(); !s) return endWith(item, s.failure());
    state_ = State::Reading;
  }
  bool produced = false;
  while (!produced) {
    if (Status s = readToken(item, produced); !s) return endWith(item, s.failure());
  }
}

Status ResponseReader::cancel() {
  if (state_ == State::Interrupted) {
    state_ = State::Ended;
    if (Status sent = sendAttention(conn_); !sent) return sent;
    return dropToAttentionAck();
  }
  if (state_ != State::Waiting && state_ != State::Reading) return Status::success();
  const bool needFirstMessage = state_ == State::Waiting;
  state_ = State::Ended;  // whatever happens below, this response is over
  if (Status sent = sendAttention(conn_); !sent) return sent;

  // The server finishes or abandons the request, then acknowledges the
  // ATTENTION with a DONE carrying DONE_ATTN, possibly in a later message.
  // Tokens before it are parsed, so that lengths are honoured, and dropped.
  draining_ = true;
  bool needMessage = needFirstMessage;
  ResponseItem dropped;
  Status outcome;
  for (;;) {
    if (needMessage || in_.messageConsumed()) {
      if (outcome = startMessage(); !outcome) break;
      needMessage = false;
    }
    bool produced = false;
    if (outcome = readToken(dropped, produced); !outcome) break;
    bool done = dropped.kind == ItemKind::Done || dropped.kind == ItemKind::DoneInProc;
    if (produced && done && (dropped.doneStatus & kDoneAttention) != 0) break;
  }
  draining_ = false;
  state_ = State::Ended;
  return outcome;
}

Status ResponseReader::abandon() {
  if (state_ != State::Waiting && state_ != State::Reading && state_ != State::Interrupted)
    return Status::success();
  state_ = State::Ended;
  return sendAttention(conn_);
}

Status ResponseReader::startMessage() {
  if (Status s = in_.beginMessage(); !s) return s;
  if (in_.messageType() != kPacketReply) {
    return fail("unexpected packet type in reply: got " + std::to_string(in_.messageType()) +
                ", expected " + std::to_string(kPacketReply));
  }
  return Status::success();
}

void ResponseReader::endWith(ResponseItem& item, Failure failure) {
  item.kind = ItemKind::Failure;
  if (in_.interrupted()) {
    // Whatever step was reading (a token, a PLP chunk) wrapped the text; the
    // caller needs to know it was a stop request, not a broken stream.
    item.failure = kReadInterrupted;
    item.failureKind = FailureKind::StopRequested;
    state_ = State::Interrupted;
    return;
  }
  item.failure = std::move(failure.text);
  item.failureKind = failure.kind;
  state_ = State::Ended;
}

// Every message of a response ends with its final DONE token, so the
// acknowledgement is the message whose last 13 bytes are a DONE carrying
// DONE_ATTN: SQL Server sends it as a message of its own, some servers append
// it to the reply they cut short. Only those 13 bytes of each message are
// kept.
Status ResponseReader::dropToAttentionAck() {
  constexpr size_t kDoneSize = 13;  // token, status, current command, row count
  std::string tail;
  Status outcome = in_.skipMessage(tail, kDoneSize);  // the message the stop request cut into
  while (outcome) {
    if (tail.size() == kDoneSize && static_cast<uint8_t>(tail[0]) == kTokenDone &&
        (static_cast<uint8_t>(tail[1]) & kDoneAttention) != 0)
      return Status::success();
    tail.clear();
    outcome = in_.beginMessage();
    if (outcome) outcome = in_.skipMessage(tail, kDoneSize);
  }
  return outcome;
}

Status ResponseReader::streamFailure() { return in_.failure(); }

// Tokens that yield an item come first; the others only change the error
// list or the connection, and reading goes on after them.
Status ResponseReader::readToken(ResponseItem& item, bool& produced) {
  uint8_t token;
  if (!in_.u8(token)) return streamFailure();
  produced = true;
  switch (token) {
    case kTokenReturnStatus: return readReturnStatus(item);
    case kTokenColMetadata: return readColumnMetadata(item);
    case kTokenOrder: return readOrder(item);
    case kTokenLoginAck: return readLoginAck(item);
    case kTokenRow: return readRow(item, false);
    case kTokenNbcRow: return readRow(item, true);
    case kTokenSspi: return readSspi(item);
    case kTokenDone:
    case kTokenDoneProc:
    case kTokenDoneInProc: return readDone(token, item);
    default: break;
  }
  produced = false;
  switch (token) {
    case kTokenError: return readError();
    case kTokenInfo: return skipCounted16();
    case kTokenReturnValue: return readReturnValue();
    case kTokenFeatureExtAck: return readFeatureExtAck();
    case kTokenEnvChange: return readEnvChange();
    default:
      return fail("unknown token type returned: token(" + std::to_string(token) + ")");
  }
}

Status ResponseReader::readReturnStatus(ResponseItem& item) {
  uint32_t value;
  if (!in_.u32le(value)) return streamFailure();
  item.kind = ItemKind::ReturnStatus;
  item.returnStatus = static_cast<int32_t>(value);
  return Status::success();
}

Status ResponseReader::readColumnMetadata(ResponseItem& item) {
  uint16_t count;
  if (!in_.u16le(count)) return streamFailure();
  conn_.columns.clear();
  rowBytes_ = nullptr;  // it was made for the columns before these
  item.kind = ItemKind::ColumnList;
  if (count == kNoColumns) {
    row_.clear();
    item.columns = nullptr;
    return Status::success();
  }
  // Columns are added as they are read, never reserved by the claimed count.
  for (uint16_t i = 0; i < count; ++i) {
    Column column;
    if (!in_.u32le(column.userType) || !in_.u16le(column.flags)) return streamFailure();
    Result<ColumnTypeInfo> type = readTypeInfo(in_);
    if (!type) return type.failure();
    column.type = *type;
    uint8_t chars;
    std::string_view name;
    if (!in_.u8(chars) || !in_.take(size_t{chars} * 2, name)) return streamFailure();
    if (Status s = decodeUtf16(name, column.name); !s) return s;
    conn_.columns.push_back(std::move(column));
  }
  row_.resize(count);
  chooseDecoders();
  item.columns = &conn_.columns;
  return Status::success();
}

void ResponseReader::chooseDecoders() {
  decoders_.clear();
  for (const Column& column : conn_.columns) decoders_.push_back(valueDecoderFor(column.type));
}

Status ResponseReader::readRow(ResponseItem& item, bool nullBitmap) {
  const size_t count = conn_.columns.size();
  if (row_.size() != count) row_.resize(count);
  // Rows may follow a COLMETADATA that an earlier response's reader read.
  if (decoders_.size() != count) chooseDecoders();
  std::string_view bitmap;
  if (nullBitmap && !in_.take((count + 7) / 8, bitmap)) return streamFailure();
  // The row bytes reader reads no more from the stream, so the bitmap's view
  // is still valid for it.
  if (rowBytes_ && !draining_) {
    const auto* bits = nullBitmap ? reinterpret_cast<const uint8_t*>(bitmap.data()) : nullptr;
    size_t used = rowBytes_->readRow(in_.bufferedBytes(), in_.buffered(), bits);
    if (used == RowBytesReader::kRunsPast) used = readRowAcrossPackets(bits);
    if (RowBytesReader::taken(used)) {
      in_.consumeBuffered(used);
      offerFollowingRows((count + 7) / 8);
      item.kind = ItemKind::Row;
      item.row = nullptr;
      return Status::success();
    }
  }
  if (nullBitmap) nullBitmap_.assign(bitmap);  // the view dies with the next read
  const auto* bits = reinterpret_cast<const uint8_t*>(nullBitmap_.data());
  for (size_t i = 0; i < count; ++i) {
    if (nullBitmap && isNullInBitmap(bits, i)) {
      row_[i].setNull();
      continue;
    }
    // A row read only to be dropped is stepped over, not decoded: its values
    // may be of any size, and nothing may grow with them.
    if (draining_) {
      if (Status s = skipValue(conn_.columns[i].type, in_); !s) return s;
      continue;
    }
    if (Status s = decoders_[i](conn_.columns[i].type, in_, row_[i]); !s) return s;
  }
  item.kind = ItemKind::Row;
  item.row = &row_;
  return Status::success();
}

// The ROW and NBCROW tokens that follow in the current packet go to the row
// bytes reader too, for as long as it takes them, so that a packet of rows is
// one item rather than one per row. A token it does not take, or any other
// token, is left where it is for readToken.
void ResponseReader::offerFollowingRows(size_t bitmapBytes) {
  for (;;) {
    const uint8_t* bytes = in_.bufferedBytes();
    const size_t size = in_.buffered();
    if (size == 0) return;
    size_t start = 1;
    const uint8_t* bitmap = nullptr;
    if (bytes[0] == kTokenNbcRow) {
      if (size - start < bitmapBytes) return;
      bitmap = bytes + start;
      start += bitmapBytes;
    } else if (bytes[0] != kTokenRow) {
      return;
    }
    const size_t used = rowBytes_->readRow(bytes + start, size - start, bitmap);
    if (!RowBytesReader::taken(used)) return;  // offered again on its own, token and all
    in_.consumeBuffered(start + used);
  }
}

// A row that runs past its packet is offered once more, joined to the next
// packet's data when that has arrived whole: rows cross a packet boundary at
// every packet, and the holders cost several times the row program. Returns
// kNotTaken with nothing consumed, or what is left to consume of the packet
// current on return: the next one when the rows taken reach into it.
size_t ResponseReader::readRowAcrossPackets(const uint8_t* nullBitmap) {
  std::string_view next;
  if (!in_.peekNextPacket(next)) return RowBytesReader::kNotTaken;
  // The bitmap and the current packet's rest stay where they are: peeking
  // reads nothing from the stream.
  const size_t here = in_.buffered();
  acrossPackets_.assign(reinterpret_cast<const char*>(in_.bufferedBytes()), here);
  acrossPackets_.append(next);
  const size_t used =
      rowBytes_->readRow(reinterpret_cast<const uint8_t*>(acrossPackets_.data()), acrossPackets_.size(), nullBitmap);
  if (!RowBytesReader::taken(used) || used <= here) return used;
  in_.consumeBuffered(here);
  // peekNextPacket rules a failure out; were there one, the rows taken stay
  // written and the next read fails with the stream's text.
  if (!in_.moveToNextPacket()) return 0;
  return used - here;
}

Status ResponseReader::readDone(uint8_t token, ResponseItem& item) {
  uint16_t status, command;
  uint64_t rowCount;
  if (!in_.u16le(status) || !in_.u16le(command) || !in_.u64le(rowCount)) return streamFailure();
  item.doneStatus = status;
  item.rowCount = rowCount;
  if (token == kTokenDoneInProc) {
    item.kind = ItemKind::DoneInProc;
    return Status::success();
  }
  if ((status & kDoneServerError) != 0 && !draining_) return fail("SQL Server had internal error");
  item.kind = ItemKind::Done;
  // Dropped tokens need no error list; copying it into each of them would
  // make a long drain cost the square of its length.
  if (!draining_) item.errors = errors_;
  if ((status & kDoneMore) == 0) state_ = State::Ended;
  return Status::success();
}

Status ResponseReader::readError() {
  uint16_t length;
  std::string_view body;
  if (!in_.u16le(length) || !in_.take(length, body)) return streamFailure();
  Result<ServerError> error = parseServerError(body);
  if (!error) return error.failure();
  if (draining_) return Status::success();
  // Only the last entry's message ever reaches the user, so a server sending
  // errors without end must not grow the list without end.
  if (errors_.size() == kMaxKeptErrors) errors_.erase(errors_.begin());
  errors_.push_back(std::move(*error));
  return Status::success();
}

// Interface (1), TDS version (4), program name (one-byte count of UTF-16
// units), program version (4).
Status ResponseReader::readLoginAck(ResponseItem& item) {
  uint16_t length;
  std::string_view body;
  if (!in_.u16le(length) || !in_.take(length, body)) return streamFailure();
  const auto malformed = [] { return invalidStream("LOGINACK token is shorter than its fields"); };
  if (body.size() < 6) return malformed();
  size_t chars = static_cast<uint8_t>(body[5]);
  if (body.size() - 6 < chars * 2 + 4) return malformed();
  item.kind = ItemKind::LoginAck;
  item.loginAck.interfaceType = static_cast<uint8_t>(body[0]);
  item.loginAck.tdsVersion = bigEndian32(body, 1);
  item.loginAck.programName.clear();
  if (Status s = decodeUtf16(body.substr(6, chars * 2), item.loginAck.programName); !s) return s;
  item.loginAck.programVersion = bigEndian32(body, 6 + chars * 2);
  return Status::success();
}

Status ResponseReader::readEnvChange() {
  uint16_t length;
  std::string_view record;
  if (!in_.u16le(length) || !in_.take(length, record)) return streamFailure();
  return applyEnvChange(record, conn_, warn_);
}

// Parameter ordinal (2), name (one-byte count of UTF-16 units), status (1),
// user type (4), flags (2), type information, value. The tool sends no output
// parameters, so the value is stepped over, never collected.
Status ResponseReader::readReturnValue() {
  uint16_t ordinal, flags;
  uint8_t chars, status;
  uint32_t userType;
  if (!in_.u16le(ordinal) || !in_.u8(chars) || !in_.skip(size_t{chars} * 2) || !in_.u8(status) ||
      !in_.u32le(userType) || !in_.u16le(flags)) {
    return streamFailure();
  }
  Result<ColumnTypeInfo> type = readTypeInfo(in_);
  if (!type) return type.failure();
  return skipValue(*type, in_);
}

// Feature id (1) and data length (4) per acknowledged feature, up to 0xFF.
Status ResponseReader::readFeatureExtAck() {
  for (;;) {
    uint8_t feature;
    if (!in_.u8(feature)) return streamFailure();
    if (feature == kFeatureExtTerminator) return Status::success();
    uint32_t length;
    if (!in_.u32le(length) || !in_.skip(length)) return streamFailure();
  }
}

Status ResponseReader::readOrder(ResponseItem& item) {
  uint16_t length;
  std::string_view body;
  if (!in_.u16le(length) || !in_.take(length, body)) return streamFailure();
  item.kind = ItemKind::Order;
  item.order.clear();
  for (size_t at = 0; at + 1 < body.size(); at += 2) {
    item.order.push_back(static_cast<uint16_t>(static_cast<uint8_t>(body[at]) |
                                               static_cast<uint8_t>(body[at + 1]) << 8));
  }
  return Status::success();
}

Status ResponseReader::readSspi(ResponseItem& item) {
  uint16_t length;
  std::string_view body;
  if (!in_.u16le(length) || !in_.take(length, body)) return streamFailure();
  item.kind = ItemKind::Sspi;
  item.sspi.assign(body);
  state_ = State::Ended;  // the client's answer comes before anything else
  return Status::success();
}

Status ResponseReader::skipCounted16() {
  uint16_t length;
  if (!in_.u16le(length) || !in_.skip(length)) return streamFailure();
  return Status::success();
}

}  // namespace sqlserver
