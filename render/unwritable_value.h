// Values that JSON cannot hold: a single or float that is not a number or is
// infinite, and a time whose year at its own offset is outside 0..9999
// (hasJsonForm, render/json_text.h). Writing an empty element in the row's
// place, or leaving the row out, would pass off an invalid or incomplete
// document as a result, so such a value fails the rendering instead, with a
// text that tells the user which value it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sqlserver/values/column_value.h"

namespace render {

// "row 2, column \"f\": the value NaN has no JSON form", with the column
// name escaped as a JSON string, so the text stays one line whatever the
// name holds. `row` counts from 1.
std::string unwritableValueText(size_t row, std::string_view column, const sqlserver::ColumnValue& value);

// The year of the time's wall clock at its own offset (proleptic Gregorian,
// astronomical numbering: the year before 1 is 0).
int64_t yearAtOwnOffset(const sqlserver::TimeValue& time);

}  // namespace render
