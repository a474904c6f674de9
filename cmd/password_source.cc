#include "cmd/password_source.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace cmd {
namespace {

// Pointer order across distinct strings is only defined through std::less.
bool inside(const char* p, const char* begin, const char* end) {
  return !std::less<const char*>()(p, begin) && !std::less<const char*>()(end, p);
}

}  // namespace

void blankArguments(int argc, char** argv, std::span<const std::string_view> values) {
  for (std::string_view value : values) {
    for (int i = 0; i < argc; ++i) {
      char* begin = argv[i];
      if (begin == nullptr) continue;
      char* end = begin + std::strlen(begin);
      if (!inside(value.data(), begin, end) || !inside(value.data() + value.size(), begin, end)) continue;
      std::fill_n(begin + (value.data() - begin), value.size(), '\0');
      break;
    }
  }
}

void choosePassword(ParsedCommandLine& parsed, const char* variableValue) {
  if (!parsed.options || !parsed.passwordValues.empty()) return;
  parsed.options->password = variableValue != nullptr ? variableValue : "";
}

}  // namespace cmd
