// Turns the rows of the first result set into the one-line result document.
#pragma once

#include <string>

#include "sqlserver/client.h"
#include "sqlserver/result.h"

namespace render {

struct RowTextList;

// Reads every row of the result (without closing it). Fails only when the
// column names or a row's values cannot be taken.
sqlserver::Result<RowTextList> Rowcast(sqlserver::QueryResult& result);

// The result document followed by one line feed, ready for a single write.
std::string documentLine(RowTextList&& rows);

}  // namespace render
