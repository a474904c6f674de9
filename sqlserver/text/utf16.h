// UTF-16LE on the wire, UTF-8 inside the tool.
#pragma once

#include <string>
#include <string_view>

#include "sqlserver/base/result.h"

namespace sqlserver {

// Appends the UTF-8 form of UTF-16LE bytes to out. Stray surrogates become
// U+FFFD. Fails only for an odd byte count, with the column value's text.
Status decodeUtf16(std::string_view bytes, std::string& out);

// Appends UTF-8 text to out as UTF-16LE for the wire: each byte that does not
// begin a well-formed UTF-8 sequence becomes U+FFFD, and characters beyond
// U+FFFF become surrogate pairs.
void encodeUtf16le(std::string_view utf8, std::string& out);

}  // namespace sqlserver
