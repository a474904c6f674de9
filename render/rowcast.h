// Turns the rows of the first result set into the one-line result document.
#pragma once

#include <cstddef>
#include <string_view>

#include "render/document_buffer.h"
#include "sqlserver/client.h"
#include "sqlserver/base/result.h"

namespace render {

// The rendered rows in order: one compact JSON object text per row (the empty
// text for a row that cannot be written) with a "," element between each two.
// The elements are kept already joined by single blanks inside the result
// document itself, which is printed straight from here: no pass over the rows
// and no copy of the text is needed to print it.
struct RowTextList {
  RowTextList() { document.append("["); }

  DocumentBuffer document;  // "[", the joined elements, and "]\n" once finished
  size_t rowCount = 0;
  bool finished = false;

  size_t elementCount() const { return rowCount == 0 ? 0 : 2 * rowCount - 1; }
  std::string_view joinedText() const {
    return document.view().substr(1, document.size() - 1 - (finished ? 2 : 0));
  }
};

// The failure text when memory runs out while the rows are read and rendered.
inline constexpr std::string_view kOutOfMemoryText = "out of memory while holding the result document";

// Reads every row of the result (without closing it). Fails only when the
// column names or a row's values cannot be taken, or memory runs out.
sqlserver::Result<RowTextList> Rowcast(sqlserver::QueryResult& result);

// The result document followed by one line feed, ready for a single write.
// The text stays in `rows`, which must outlive the view.
std::string_view documentLine(RowTextList& rows);

}  // namespace render
