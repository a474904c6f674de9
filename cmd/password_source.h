// Where the password comes from, and keeping it out of the process list.
//
// Command-line arguments are readable by every local user (ps, /proc/PID/
// cmdline) for as long as the process runs; its environment only by the same
// user. So the program blanks the password in its own argument vector right
// after parsing, and takes it from TDSJSON_PASSWORD when -password is absent.
//
//   ParsedCommandLine parsed = parseCommandLine(argv[0], arguments);
//   blankArguments(argc, argv, parsed.passwordValues);
//   choosePassword(parsed, std::getenv(kPasswordVariable));
#pragma once

#include <span>
#include <string_view>

#include "cmd/options.h"

namespace cmd {

inline constexpr const char* kPasswordVariable = "TDSJSON_PASSWORD";

// Overwrites with NUL bytes every value in `values` that lies inside one of
// argv's strings (the views the parser returned); other views are left
// alone. The process list then shows "-password=" or an empty argument.
void blankArguments(int argc, char** argv, std::span<const std::string_view> values);

// Without -password, the password is the variable's value; an absent
// variable means the empty password, as an absent option always did.
void choosePassword(ParsedCommandLine& parsed, const char* variableValue);

}  // namespace cmd
