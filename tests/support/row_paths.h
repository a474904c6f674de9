// Rows given as wire bytes, rendered by Rowcast along both of its paths: every
// row decoded into ColumnValue holders, or each row offered first to the row
// program, which sees the row's packet end `visible` bytes into it (so rows
// that run past their packet are tried too). The two documents, failure texts
// included, must be the same.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/document_sink.h"
#include "render/rowcast.h"
#include "sqlserver/query_result.h"
#include "sqlserver/values/byte_reader.h"
#include "sqlserver/values/column_decode.h"

namespace testing_rows {

struct WireRow {
  std::string values;   // the row's value bytes (after any null bitmap)
  std::string bitmap;   // an NBCROW's null bitmap; empty for a ROW
  size_t visible = SIZE_MAX;  // bytes of `values` in the packet the program sees
  // Bytes that follow the row in its packet (what the rows after it would
  // be), which the program sees too when the whole row is visible: with
  // enough of them, a row of bounded columns is read without comparing each
  // value with the packet's end.
  std::string after;
};

struct WireResult {
  std::vector<std::string> names;
  std::vector<sqlserver::ColumnTypeInfo> types;
  std::vector<WireRow> rows;
};

// What one rendering gave.
struct Rendered {
  std::string text;        // the document, or "failure: " and the text
  size_t taken = 0;        // rows the program took
  bool consumedSame = true;  // every taken row used as many bytes as the holders read
};

class WireQueryResult : public sqlserver::QueryResult {
 public:
  WireQueryResult(const WireResult& result, bool offerRows) : result_(result), offerRows_(offerRows) {}

  sqlserver::Result<std::vector<std::string>> columnNames() override { return result_.names; }
  std::vector<sqlserver::ColumnTypeInfo> columnTypes() override {
    return offerRows_ ? result_.types : std::vector<sqlserver::ColumnTypeInfo>{};
  }
  void readRowsWith(sqlserver::RowBytesReader* rows) override { reader_ = rows; }

  bool nextRow() override {
    if (failed_ || next_ >= result_.rows.size()) return false;
    const WireRow& row = result_.rows[next_++];
    if (!reader_) return true;
    // The program reads on into the rows after a row; here the bytes after
    // the row's values are not rows (but for `after`), so it sees no further
    // than the row's end.
    std::vector<sqlserver::ColumnValue> values(result_.types.size());
    size_t rowEnd = row.values.size();
    const bool whole = decode(row, values, &rowEnd).ok();
    if (!whole) rowEnd = row.values.size();
    size_t visible = std::min({row.visible, row.values.size(), rowEnd});
    // Only a row the holders read whole has rows after it: the bytes of one
    // cut short would go on there.
    const std::string& after = whole && visible == rowEnd ? row.after : std::string();
    const std::string packet = row.values.substr(0, visible) + after;
    visible += after.size();
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data());
    const auto* bitmap = row.bitmap.empty() ? nullptr : reinterpret_cast<const uint8_t*>(row.bitmap.data());
    const size_t used = reader_->readRow(bytes, visible, bitmap);
    if (!sqlserver::RowBytesReader::taken(used)) return true;
    ++rendered.taken;
    // A taken row must be one the holders decode, to the same end.
    std::vector<sqlserver::ColumnValue> scratch(result_.types.size());
    size_t read = 0;
    if (!decode(row, scratch, &read).ok() || read != used) rendered.consumedSame = false;
    return true;
  }

  sqlserver::Status rowValues(std::span<sqlserver::ColumnValue> holders) override {
    const sqlserver::Status status = decode(result_.rows[next_ - 1], holders, nullptr);
    if (!status) failed_ = true;
    return status;
  }
  void closeResult() override {}
  std::optional<std::string> rowsError() const override { return std::nullopt; }

  Rendered rendered;

 private:
  // As the response reader decodes a row: null bits first, then each value.
  sqlserver::Status decode(const WireRow& row, std::span<sqlserver::ColumnValue> holders, size_t* read) const {
    // A leading byte, read first, puts the reader inside its one chunk, so
    // what is left of it afterwards tells how much the values took.
    const std::string bytes = '\0' + row.values;
    sqlserver::MemoryReader in(bytes);
    uint8_t lead = 0;
    in.u8(lead);
    for (size_t i = 0; i < holders.size(); ++i) {
      if (!row.bitmap.empty() && (static_cast<uint8_t>(row.bitmap[i / 8]) >> (i % 8) & 1) != 0) {
        holders[i].setNull();
        continue;
      }
      if (sqlserver::Status s = sqlserver::decodeValue(result_.types[i], in, holders[i]); !s) return s;
    }
    if (read) *read = row.values.size() - in.buffered();
    return sqlserver::Status::success();
  }

  const WireResult& result_;
  const bool offerRows_;
  sqlserver::RowBytesReader* reader_ = nullptr;
  size_t next_ = 0;
  bool failed_ = false;
};

inline Rendered render(const WireResult& result, bool offerRows) {
  WireQueryResult rows(result, offerRows);
  std::string document;
  {
    output::DocumentSink sink([&](std::string_view text) {
      document.assign(text);
      return sqlserver::Status::success();
    });
    auto written = render::Rowcast(rows, sink);
    if (!written) {
      rows.rendered.text = "failure: " + written.error();
      return rows.rendered;
    }
    if (!sink.finish()) {
      rows.rendered.text = "failure: finish";
      return rows.rendered;
    }
  }
  rows.rendered.text = document;
  return rows.rendered;
}

}  // namespace testing_rows
