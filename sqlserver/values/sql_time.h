// Date and time values of SQL Server to instants.
#pragma once

#include <cstdint>
#include <string_view>

#include "sqlserver/values/column_value.h"

namespace sqlserver {

// The instant of a decoded date and clock (content_decode.h).
TimeValue instantOf(const DateClock& value);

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
// datetimeoffset(scale): the UTC time part and day, then signed minutes of
// offset; false for an offset beyond kMaxOffsetMinutes (content_decode.h).
bool decodeDateTimeOffset(std::string_view bytes, uint8_t scale, TimeValue& out);

}  // namespace sqlserver
