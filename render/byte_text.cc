#include "render/byte_text.h"

namespace render {

IntegerText parseSignedDigits(std::string_view text) {
  size_t i = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') i = 1;
  if (i == text.size()) return {};

  // Leading zeros may be any number; at most 19 significant digits can fit.
  uint64_t magnitude = 0;
  int significant = 0;
  for (; i < text.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
    if (digit > 9) return {};
    if (significant == 0 && digit == 0) continue;
    if (++significant > 19) return {};
    magnitude = magnitude * 10 + digit;
  }
  constexpr uint64_t kMaxPositive = 9223372036854775807ULL;
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return {};
  // Two's complement negation also covers -9223372036854775808.
  return {negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude), true};
}

}  // namespace render
