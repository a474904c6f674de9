// Signals as requests to stop the run.
//
// Every signal whose default action ends the process and that can be caught
// counts, except those the program's own faults raise (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS: after them nothing may be relied
// on), and SIGPIPE and SIGXFSZ, which the program ignores: a write to a
// reader that went away, or past the file size limit, fails with EPIPE or
// EFBIG instead, and the run reports it. While a batch runs on the server, killing the process would
// leave the server running it; so from the moment the batch goes out until
// the process ends, a signal is only recorded and wakes the client's
// blocking read and the copy of the document (through a pipe both watch),
// and the program cancels the batch, takes back what it wrote and ends by
// the same signal (cmd/run_end.h). Before that, a signal ends the process at
// once, as if no handler were installed.
//
//   StopSignals& stop = StopSignals::install();
//   int status = runSequence(..., stop);
//   endRun(status, resources, stop, streams);
#pragma once

#include "cmd/run.h"

namespace cmd {

class StopSignals : public StopRequests {
 public:
  // Installs the handlers once per process. A signal that was ignored when
  // the process started (as for a background job) stays ignored.
  static StopSignals& install();

  int wakeDescriptor() const override;
  void arm() override;
  // Blocks every stop signal in the calling thread; endBySignal unblocks
  // the one it raises.
  void holdBack() override;
  void disarm() override;
  int requested() const override;

  // Ends the process by `sig` with its default action, so the parent sees
  // the usual status (130 for SIGINT, 143 for SIGTERM in a shell).
  [[noreturn]] static void endBySignal(int sig);

 private:
  StopSignals() = default;
};

}  // namespace cmd
