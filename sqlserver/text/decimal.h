// Decimal numbers in texts: a port typed by the user or sent by the SQL
// Server Browser, a packet size in an ENVCHANGE. The reasons follow the usual
// wording of number parsers.
#pragma once

#include <cstdint>
#include <string_view>

#include "sqlserver/base/result.h"

namespace sqlserver {

enum class DecimalProblem { None, InvalidSyntax, OutOfRange };

struct DecimalRead {
  uint64_t value = 0;
  DecimalProblem problem = DecimalProblem::None;
};

// Reads one or more decimal digits and nothing else, at most `max`. Digit by
// digit, so the first problem met decides the reason.
DecimalRead readDecimal(std::string_view digits, uint64_t max);

// "invalid syntax" or "value out of range".
const char* describe(DecimalProblem problem);

// Reads a decimal number of at most 16 bits; the failure text is the reason
// alone, which quotes the text and ends in "invalid syntax" or "value out of
// range".
Result<uint16_t> parseUint16(std::string_view text);

}  // namespace sqlserver
