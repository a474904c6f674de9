// Where the password comes from, and keeping it out of the process list.
//
// Command-line arguments are readable by every local user (ps, /proc/PID/
// cmdline) for as long as the process runs; its environment only by the same
// user. So the program takes the password out of its own argument vector
// right after parsing, and takes it from TDSJSON_PASSWORD when -password is
// absent.
//
//   ParsedCommandLine parsed = parseCommandLine(argv[0], arguments);
//   argc = hidePasswordValues(argc, argv, parsed.passwordValues);
//   choosePassword(parsed, std::getenv(kPasswordVariable));
#pragma once

#include <span>
#include <string_view>

#include "cmd/options.h"

namespace cmd {

inline constexpr const char* kPasswordVariable = "TDSJSON_PASSWORD";

// Takes every value in `values` that lies inside one of argv's strings (the
// views the parser returned) out of the argument area: the arguments after
// it move down over it, a value that was a whole argument taking its NUL
// along, and the freed tail of the area becomes NULs. The process list then
// shows "-password" or "-password=" followed by the next argument, and
// neither the password nor its length; only the area's size, which the
// kernel fixed at the start (the length of /proc/PID/cmdline), stays.
// argv is updated to match and the new argument count returned. Other views
// are left alone. Arguments that do not lie back to back, as the kernel lays
// them out, cannot be moved: the values are overwritten with NULs in place.
// Every view into argv is stale afterwards.
int hidePasswordValues(int argc, char** argv, std::span<const std::string_view> values);

// Without -password, the password is the variable's value; an absent
// variable means the empty password, as an absent option always did.
void choosePassword(ParsedCommandLine& parsed, const char* variableValue);

}  // namespace cmd
