// Quoting of an option value inside an option error message.
#pragma once

#include <string>
#include <string_view>

namespace cmd {

// The value between double quotes, with escapes for quotes, backslashes,
// control and other non-printable characters, and "\xNN" for every byte that
// is not part of valid UTF-8, so the message stays one readable line.
std::string quoteValue(std::string_view value);

}  // namespace cmd
