// JSON text rules shared by row objects and the error object.
#pragma once

#include <string>
#include <string_view>

namespace render {

// Appends text as a JSON string, quotes included, with the tool's escapes.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace render
