// Sending the query text as one SQLBatch message.
#pragma once

#include <string>
#include <string_view>

#include "sqlserver/wire/connection.h"
#include "sqlserver/base/result.h"

namespace sqlserver {

// ALL_HEADERS with the transaction descriptor header, then the text as
// UTF-16LE. `scratch` holds the encoded text and keeps its capacity.
Status sendSqlBatch(Connection& conn, std::string_view query, std::string& scratch);

}  // namespace sqlserver
