// ASCII case, for protocol words and names that compare without regard to
// case (instance names, "(local)", "INSERTBULK") and for texts whose first
// letter is lowered. Bytes outside A-Z and a-z stay as they are, so UTF-8
// passes through untouched.
#pragma once

#include <string>
#include <string_view>

namespace sqlserver {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string toAsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = asciiUpper(c);
  return upper;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace sqlserver
