// Scaled decimal texts of decimal, numeric, money and smallmoney values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sqlserver {

// Appends the magnitude given as decimal digits (no leading zeros, "0" for
// zero) with exactly `scale` digits after the point and at least one before it.
void appendScaledDigits(bool negative, std::string_view digits, int scale, std::string& out);

// Appends a signed count of 10^-scale units, as money values are sent.
void appendScaledInteger(int64_t value, int scale, std::string& out);

// Appends a decimal or numeric value: a sign byte (0 negative) and a
// little-endian magnitude of one to four 32-bit words, so 5, 9, 13 or 17
// bytes. Returns false for any other length.
bool appendDecimalValue(std::string_view bytes, int scale, std::string& out);

}  // namespace sqlserver
