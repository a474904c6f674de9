#include "sqlserver/session/tds_query_result.h"

#include <chrono>
#include <utility>

#include "sqlserver/session/connect.h"

namespace sqlserver {
namespace {

// A response cut off at a packet boundary means the connection is gone.
std::string streamFailureText(const ResponseItem& failed) {
  return failed.failureKind == FailureKind::EndOfStream ? "driver: bad connection" : failed.failure;
}

// A read that a stop request ended leaves the stream intact: the response is
// cancelled, not dropped.
bool brokenStream(const ResponseItem& failed) { return failed.failureKind != FailureKind::StopRequested; }

// Moves one decoded value to the caller's holder. Text and bytes trade
// buffers, so the reader decodes the next row into the caller's old buffer and
// neither side allocates per row once the buffers have grown. The scalar
// fields are copied whatever the kind: a few plain stores cost less than a
// branch on the kind, which changes from column to column.
inline void handOver(ColumnValue& from, ColumnValue& to) {
  to.kind = from.kind;
  to.boolean = from.boolean;
  to.single = from.single;
  to.floating = from.floating;
  to.integer = from.integer;
  to.time = from.time;
  if (from.kind == ValueKind::Text || from.kind == ValueKind::Bytes) to.data.swap(from.data);
}

}  // namespace

TdsQueryResult::TdsQueryResult(std::unique_ptr<Connection>& slot, WarningSink warn)
    : slot_(slot), reader_(*slot, std::move(warn)) {
  reader_.begin();
}

TdsQueryResult::~TdsQueryResult() = default;

Status TdsQueryResult::readToFirstResultSet() {
  for (reader_.next(item_); item_.kind != ItemKind::End; reader_.next(item_)) {
    switch (item_.kind) {
      case ItemKind::ColumnList:
        if (item_.columns)
          for (const Column& c : *item_.columns) {
            names_.push_back(c.name);
            types_.push_back(c.type);
          }
        return Status::success();
      case ItemKind::Done:
        if (doneFailed(item_)) {
          // The failure ends the run at once: the rest of the batch is
          // cancelled, but a server slow to acknowledge must not hold the
          // failure back, so the connection is dropped instead of drained.
          // Whether the ATTENTION went out does not change the failure.
          std::string text = doneFailureText(item_.errors);
          (void)reader_.abandon();
          finish(true);
          return fail(std::move(text));
        }
        break;
      case ItemKind::Failure: {
        std::string text = streamFailureText(item_);
        finish(brokenStream(item_));
        return fail(std::move(text));
      }
      default:
        break;
    }
  }
  // A batch without a result set: no columns, no rows.
  finish(false);
  return Status::success();
}

Result<std::vector<std::string>> TdsQueryResult::columnNames() { return names_; }

bool TdsQueryResult::nextRow() {
  row_ = nullptr;
  if (closed_ || atNextResultSet_) return false;
  for (reader_.next(item_); item_.kind != ItemKind::End; reader_.next(item_)) {
    switch (item_.kind) {
      case ItemKind::Row:
        row_ = item_.row;
        return true;
      case ItemKind::ColumnList:
        // Only the first result set is delivered; closing cancels the rest.
        atNextResultSet_ = true;
        return false;
      case ItemKind::Done:
        if (doneFailed(item_)) {
          // Reported at once, as before the first result set: the rest of
          // the batch is cancelled without waiting for the server, which may
          // never acknowledge; a response left unread ends the connection.
          finalError_ = doneFailureText(item_.errors);
          const bool responseLeft = !reader_.ended();
          // Whether the ATTENTION went out does not change the failure.
          (void)reader_.abandon();
          finish(responseLeft);
          return false;
        }
        break;
      case ItemKind::Failure:
        finalError_ = streamFailureText(item_);
        finish(brokenStream(item_));
        return false;
      default:
        break;
    }
  }
  finish(false);
  return false;
}

Status TdsQueryResult::rowValues(std::span<ColumnValue> holders) {
  if (!row_) return fail("no current row");
  if (holders.size() != row_->size())
    return fail("expected " + std::to_string(row_->size()) + " value holders, got " + std::to_string(holders.size()));
  for (size_t i = 0; i < holders.size(); ++i) handOver((*row_)[i], holders[i]);
  row_ = nullptr;  // the values have moved out: a second call must not hand out stale buffers
  return Status::success();
}

void TdsQueryResult::closeResult() { finish(false); }

void TdsQueryResult::finish(bool broken) {
  if (closed_) return;
  closed_ = true;
  row_ = nullptr;
  // ATTENTION goes out only while the response is still being read. Its
  // acknowledgement is waited for a bounded time, and a stop request does
  // not cut that wait short: the wait is what a stop asks for.
  if (!broken && slot_ && slot_->transport) {
    slot_->transport->setWaitLimits({-1, std::chrono::steady_clock::now() + kAttentionAckWait});
    if (!reader_.cancel().ok()) broken = true;
    if (slot_->transport) slot_->transport->setWaitLimits({});
  }
  if (broken) discardConnection();
}

void TdsQueryResult::discardConnection() {
  // The connection object stays for the reader, which still refers to it;
  // without a transport it counts as gone for any later query.
  if (!slot_ || !slot_->transport) return;
  closeConnection(*slot_);
  slot_->transport.reset();
}

}  // namespace sqlserver
