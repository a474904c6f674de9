// tdsjson: runs one query against SQL Server and prints the first result set
// as one line of JSON.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cmd/core_dumps.h"
#include "cmd/options.h"
#include "cmd/output_streams.h"
#include "cmd/password_source.h"
#include "cmd/run.h"
#include "cmd/stop_signals.h"

int main(int argc, char** argv) {
  // Before anything else: from here on memory holds the password.
  cmd::disableCoreDumps();
  // A reader that went away must not turn into a death by signal: the exit
  // status stays the run's own, and the client's sockets report EPIPE too.
  std::signal(SIGPIPE, SIG_IGN);

  cmd::StandardStreams streams;
  std::string_view programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

  cmd::ParsedCommandLine parsed = cmd::parseCommandLine(programPath, arguments);
  // The password is copied into the options; the process list must not keep
  // showing it for the rest of the run.
  cmd::blankArguments(argc, argv, parsed.passwordValues);
  cmd::choosePassword(parsed, std::getenv(cmd::kPasswordVariable));
  if (!parsed.options) {
    streams.writeStderr(parsed.diagnostics);
    return cmd::kExitFailure;
  }

  cmd::StopSignals& stop = cmd::StopSignals::install();
  cmd::RunResources resources;
  int status = cmd::runSequence(*parsed.options, cmd::sqlServerClient(), streams, resources, stop);
  if (int sig = stop.requested()) cmd::StopSignals::endBySignal(sig);
  // Ends here without running destructors: whatever a failed run left open
  // (a result, a handle and its connection) is released by the
  // process end, not by talking to the server again.
  std::fflush(nullptr);
  std::_Exit(status);
}
