// Counting the parameter placeholders of a query text. The tool never passes
// parameters, so any placeholder outside strings, quoted names and comments
// means the text cannot run as given.
#pragma once

#include <cstdint>
#include <string_view>

namespace sqlserver {

// The number of arguments the text expects: the distinct named placeholders
// ($name, :name; letter case counts) plus the highest ordinal used (?, $n, :n).
int64_t expectedArgumentCount(std::string_view query);

}  // namespace sqlserver
