// Bytes that spell a decimal integer become that integer in the row object.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace render {

// The integer that text denotes when it is one optional "+" or "-" followed by
// one or more ASCII digits (leading zeros allowed) within the signed 64-bit
// range, and nothing else; otherwise no value.
std::optional<int64_t> parseIntegerText(std::string_view text);

}  // namespace render
