// The integer syntax of integer options: sign, base prefixes, digit separators.
#pragma once

#include <cstdint>
#include <string_view>

namespace cmd {

enum class IntegerSyntaxError { None, ParseError, OutOfRange };

struct ParsedInteger {
  std::int64_t value = 0;
  IntegerSyntaxError error = IntegerSyntaxError::None;
};

// Accepts an optional "+" or "-", then decimal digits, "0x"/"0o"/"0b" with
// hexadecimal, octal or binary digits, or a leading "0" for octal; "_" may
// separate digits. The value must fit a signed 64-bit integer.
ParsedInteger parseInteger(std::string_view text);

// "parse error" or "value out of range".
std::string_view describe(IntegerSyntaxError error);

}  // namespace cmd
