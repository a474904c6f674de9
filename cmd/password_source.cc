#include "cmd/password_source.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace cmd {
namespace {

// Pointer order across distinct strings is only defined through std::less.
bool inside(const char* p, const char* begin, const char* end) {
  return !std::less<const char*>()(p, begin) && !std::less<const char*>()(end, p);
}

// The index of the argument that holds `value` whole, or -1.
int holderOf(int argc, char** argv, std::string_view value) {
  for (int i = 0; i < argc; ++i) {
    const char* begin = argv[i];
    if (begin == nullptr) continue;
    const char* end = begin + std::strlen(begin);
    if (inside(value.data(), begin, end) && inside(value.data() + value.size(), begin, end)) return i;
  }
  return -1;
}

// The end of the argument area when the arguments lie back to back, each
// ended by its NUL, as the kernel lays out a new process's: the area that
// /proc/PID/cmdline, and so ps, shows. nullptr when they lie otherwise.
char* packedAreaEnd(int argc, char** argv) {
  if (argc <= 0 || argv[0] == nullptr) return nullptr;
  for (int i = 0; i + 1 < argc; ++i) {
    if (argv[i + 1] != argv[i] + std::strlen(argv[i]) + 1) return nullptr;
  }
  return argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
}

// Takes the bytes [at, at + removed) out of the area that ends at areaEnd:
// what follows moves down over them and the freed tail becomes NULs, so
// every byte of the range is overwritten.
void closeGap(char* at, size_t removed, char* areaEnd) {
  std::memmove(at, at + removed, static_cast<size_t>(areaEnd - (at + removed)));
  std::fill(areaEnd - removed, areaEnd, '\0');
}

}  // namespace

int hidePasswordValues(int argc, char** argv, std::span<const std::string_view> values) {
  // From the last to the first: closing a gap moves only what lies after it.
  std::vector<std::string_view> order(values.begin(), values.end());
  std::sort(order.begin(), order.end(), [](std::string_view a, std::string_view b) {
    return std::greater<const char*>()(a.data(), b.data());
  });
  char* areaEnd = packedAreaEnd(argc, argv);
  for (std::string_view value : order) {
    const int i = holderOf(argc, argv, value);
    if (i < 0) continue;
    char* at = argv[i] + (value.data() - argv[i]);
    if (areaEnd == nullptr) {
      std::fill_n(at, value.size(), '\0');
      continue;
    }
    // A value that is a whole argument goes with its NUL, so that no empty
    // argument is left in its place.
    const bool whole = at == argv[i] && value.size() == std::strlen(argv[i]);
    const size_t removed = value.size() + (whole ? 1 : 0);
    closeGap(at, removed, areaEnd);
    for (int j = i + 1; j < argc; ++j) argv[j] -= removed;
    if (whole) {
      std::move(argv + i + 1, argv + argc, argv + i);
      argv[--argc] = nullptr;
    }
  }
  return argc;
}

void choosePassword(ParsedCommandLine& parsed, const char* variableValue) {
  if (!parsed.options || !parsed.passwordValues.empty()) return;
  parsed.options->password = variableValue != nullptr ? variableValue : "";
}

}  // namespace cmd
