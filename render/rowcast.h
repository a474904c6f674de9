// Turns the rows of the first result set into the one-line result document.
#pragma once

#include <cstddef>
#include <string_view>

#include "output/document_sink.h"
#include "sqlserver/base/result.h"
#include "sqlserver/query_result.h"

namespace render {

// The document the rows are written into.
using output::DocumentSink;

// How many rows Rowcast wrote. The rows themselves went to the document sink,
// not here: one compact JSON object text per row with a "," element between
// each two, the elements joined by single blanks between "[" and "]" and a
// line feed.
struct RenderedRows {
  size_t rowCount = 0;
};

// The failure text when memory runs out while a row's values are read (while
// the document is written: kOutOfMemoryText, output/document_sink.h).
inline constexpr std::string_view kOutOfMemoryValueText = "out of memory while holding a value of a row";

// Reads every row of the result (without closing it) and writes the whole
// result document line to `document`; finishing or discarding it is the
// caller's. Fails when the column names or a row's values cannot be taken,
// when a row holds a value that JSON cannot hold (render/unwritable_value.h),
// when the document cannot be kept, or when memory runs out (kind
// OutOfMemory; nothing is thrown).
sqlserver::Result<RenderedRows> Rowcast(sqlserver::QueryResult& result, DocumentSink& document);

}  // namespace render
