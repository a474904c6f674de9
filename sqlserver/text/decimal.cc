/*
 * Turns digit strings into bounded integers; a failed read carries a problem code, which
 * parseUint16 words into a message around the quoted input.
 */
#include "sqlserver/text/decimal.h"

#include <string>

#include "sqlserver/text/quote.h"

namespace sqlserver {

DecimalRead readDecimal(std::string_view digits, uint64_t max) {
  if (digits.empty()) return {0, DecimalProblem::InvalidSyntax};
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {0, DecimalProblem::InvalidSyntax};
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value cannot pass max. With max 65535 and value 6553, digit 5
    // gives a limit of 6553 and passes, while digit 6 gives 6552 and fails.
    if (value > (max - digit) / 10) return {0, DecimalProblem::OutOfRange};
    value = value * 10 + digit;
  }
  return {value, DecimalProblem::None};
}

const char* describe(DecimalProblem problem) {
  return problem == DecimalProblem::OutOfRange ? "value out of range" : "invalid syntax";
}

Result<uint16_t> parseUint16(std::string_view text) {
  const DecimalRead read = readDecimal(text, 0xFFFF);
  if (read.problem != DecimalProblem::None)
    return fail("strconv.ParseUint: parsing " + quoteText(text) + ": " + describe(read.problem));
  return static_cast<uint16_t>(read.value);
}

}  // namespace sqlserver
