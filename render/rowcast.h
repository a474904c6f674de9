// Turns the rows of the first result set into the one-line result document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "render/document_buffer.h"
#include "sqlserver/client.h"
#include "sqlserver/result.h"

namespace render {

// The rendered rows in order: one compact JSON object text per row (the empty
// text for a row that cannot be written) with a "," element between each two.
// The elements are kept already joined by single blanks, which is the body of
// the result document, so printing needs no further pass over the rows.
struct RowTextList {
  DocumentBuffer joined;
  size_t rowCount = 0;

  size_t elementCount() const { return rowCount == 0 ? 0 : 2 * rowCount - 1; }
  std::string_view joinedText() const { return joined.view(); }
};

// Reads every row of the result (without closing it). Fails only when the
// column names or a row's values cannot be taken.
sqlserver::Result<RowTextList> Rowcast(sqlserver::QueryResult& result);

// The result document followed by one line feed, ready for a single write.
std::string documentLine(RowTextList&& rows);

}  // namespace render
