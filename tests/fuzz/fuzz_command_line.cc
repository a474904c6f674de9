// The command line: any argument list is either options for the run or the
// diagnostics for standard error, and parsing never writes anything itself;
// standard output in particular belongs to the result document alone.
//
// Input: the arguments, each ended by a NUL byte; the first is the program path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <vector>

#include "cmd/options.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int stdoutPipe = -1;  // the reading end of what standard output became

// Something was written to standard output.
bool stdoutTouched() {
  std::fflush(stdout);
  std::cout.flush();
  char byte;
  const ssize_t n = ::read(stdoutPipe, &byte, 1);
  return n > 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

bool inSomeArgument(const std::string& value, const std::vector<std::string_view>& arguments) {
  if (value.empty()) return true;
  for (std::string_view a : arguments) {
    if (a.find(value) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  ::dup2(fds[1], STDOUT_FILENO);
  stdoutPipe = fds[0];
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> words;
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  const std::string_view program = words.empty() ? "" : words.front();
  const std::vector<std::string_view> arguments(words.empty() ? words.begin() : words.begin() + 1, words.end());

  const cmd::ParsedCommandLine parsed = cmd::parseCommandLine(program, arguments);
  FUZZ_CHECK(stdoutPipe < 0 || !stdoutTouched());
  if (parsed.options) {
    FUZZ_CHECK(parsed.diagnostics.empty());
    // Values reach the run unchanged, so each is found in an argument.
    const cmd::CommandLineOptions& o = *parsed.options;
    for (const std::string* value : {&o.host, &o.user, &o.password, &o.query, &o.db}) {
      FUZZ_CHECK(inSomeArgument(*value, arguments));
    }
  } else {
    FUZZ_CHECK(!parsed.diagnostics.empty() && parsed.diagnostics.back() == '\n');
  }
  return 0;
}
