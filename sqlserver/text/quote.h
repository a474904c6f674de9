// Quoting of a text inside a one-line message: option values in option
// errors, and port texts in the reason of a refused port.
#pragma once

#include <string>
#include <string_view>

namespace sqlserver {

// The value between double quotes, with escapes for quotes, backslashes,
// control and other non-printable characters, and "\xNN" for every byte that
// is not part of valid UTF-8, so the message stays one readable line.
std::string quoteText(std::string_view value);

}  // namespace sqlserver
