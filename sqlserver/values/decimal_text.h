// Scaled decimal texts of decimal, numeric, money and smallmoney values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sqlserver {

// Appends the magnitude given as decimal digits (no leading zeros, "0" for
// zero) with exactly `scale` digits after the point and at least one before it.
void appendScaledDigits(bool negative, std::string_view digits, int scale, std::string& out);

// Appends a signed count of 10^-scale units, as money values are sent.
void appendScaledInteger(int64_t value, int scale, std::string& out);

// Appends magnitude * 10^-scale, negative unless the magnitude is 0 (a
// negative zero has no sign).
void appendScaledMagnitude(bool negative, uint64_t magnitude, int scale, std::string& out);

// The most bytes a decimal's text takes: a sign, 39 digits or a 0 and the
// point, and up to 255 digits of scale.
inline constexpr size_t kMaxDecimalText = 300;

// The text of a decimal or numeric value of 13 or 17 bytes (a sign byte, 0
// for negative, and three or four little-endian 32-bit words of magnitude),
// laid out in `text`.
std::string_view wideDecimalText(const uint8_t* bytes, size_t size, int scale, char (&text)[kMaxDecimalText]);

// Appends a decimal or numeric value: a sign byte (0 negative) and a
// little-endian magnitude of one to four 32-bit words, so 5, 9, 13 or 17
// bytes. Returns false for any other length.
bool appendDecimalValue(std::string_view bytes, int scale, std::string& out);

}  // namespace sqlserver
