// tdsjson: runs one query against SQL Server and prints the first result set
// as one line of JSON.
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cmd/core_dumps.h"
#include "cmd/encryption_source.h"
#include "cmd/options.h"
#include "cmd/output_streams.h"
#include "cmd/password_source.h"
#include "cmd/run.h"
#include "cmd/run_end.h"
#include "cmd/stop_signals.h"

// The option set is fixed and has no way to print it, so the version lives
// in the program's bytes, for `strings` or grep to find (README.md). Kept
// although nothing refers to it, also by a linker that drops unused
// sections; stripping leaves read-only data alone.
[[gnu::used, gnu::retain]] static const char kVersion[] = "tdsjson version " TDSJSON_VERSION;

int main(int argc, char** argv) {
  // Before any descriptor of the program's own exists: one made while
  // standard output is closed would take its place.
  cmd::StandardStreams streams(cmd::occupyClosedStandardDescriptors());
  // Memory holds the password.
  cmd::disableCoreDumps();
  // A reader that went away, or a file that reached the size limit, must not
  // turn into a death by signal: the write fails (EPIPE, EFBIG), the run
  // reports it, and the exit status stays the run's own. The client's
  // sockets report EPIPE too.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  std::string_view programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

  cmd::ParsedCommandLine parsed = cmd::parseCommandLine(programPath, arguments);
  // The password is copied into the options; the process list must not keep
  // showing it for the rest of the run.
  argc = cmd::hidePasswordValues(argc, argv, parsed.passwordValues);
  cmd::choosePassword(parsed, std::getenv(cmd::kPasswordVariable));
  if (!parsed.options) {
    streams.writeStderr(parsed.diagnostics);
    return cmd::kExitFailure;
  }

  // Before any connection: a mistyped mode must not quietly fall back to
  // less protection than the user asked for.
  if (sqlserver::Status chosen = cmd::chooseEncryption(*parsed.options, std::getenv(cmd::kEncryptVariable),
                                                       std::getenv(cmd::kCaFileVariable));
      !chosen) {
    return cmd::reportFailure(streams, "Open connection failed: ", chosen.error());
  }

  cmd::StopSignals& stop = cmd::StopSignals::install();
  cmd::RunResources resources;
  int status = cmd::runSequence(*parsed.options, cmd::sqlServerClient(), streams, resources, stop);
  cmd::endRun(status, resources, stop, streams);
}
