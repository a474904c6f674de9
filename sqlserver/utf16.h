// UTF-16LE from the wire to UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "sqlserver/result.h"

namespace sqlserver {

// Appends the UTF-8 form of UTF-16LE bytes to out. Stray surrogates become
// U+FFFD. Fails only for an odd byte count, with the column value's text.
Status decodeUtf16(std::string_view bytes, std::string& out);

}  // namespace sqlserver
