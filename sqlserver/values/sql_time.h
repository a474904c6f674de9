// Date and time values of SQL Server to instants.
#pragma once

#include <cstdint>
#include <string_view>

#include "sqlserver/values/column_value.h"

namespace sqlserver {

// Each takes exactly the value's bytes and returns false for a length the
// type does not have. All times are UTC except datetimeoffset, which keeps
// its own offset.

// datetime: signed days from 1900-01-01, then 1/300-second ticks since midnight (8 bytes).
bool decodeDateTime(std::string_view bytes, TimeValue& out);
// smalldatetime: days from 1900-01-01, then minutes since midnight (4 bytes).
bool decodeSmallDateTime(std::string_view bytes, TimeValue& out);
// date: days from 0001-01-01 (3 bytes).
bool decodeDate(std::string_view bytes, TimeValue& out);
// time(scale): units of 10^-scale seconds since midnight on 0001-01-01 (3 to 5 bytes).
bool decodeTime(std::string_view bytes, uint8_t scale, TimeValue& out);
// datetime2(scale): the time part, then 3 bytes of days from 0001-01-01.
bool decodeDateTime2(std::string_view bytes, uint8_t scale, TimeValue& out);
// SQL Server keeps offsets within -14:00 and +14:00; anything beyond cannot be
// written as a time zone offset.
constexpr int kMaxOffsetMinutes = 14 * 60;

// datetimeoffset(scale): the UTC time part and day, then signed minutes of
// offset; false for an offset beyond kMaxOffsetMinutes.
bool decodeDateTimeOffset(std::string_view bytes, uint8_t scale, TimeValue& out);

}  // namespace sqlserver
