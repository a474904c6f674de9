// SIGINT, SIGTERM and SIGHUP as requests to stop the run.
//
// While a batch runs on the server, killing the process would leave the
// server running it; so from the moment the batch goes out until the
// document is written, a signal is only recorded and wakes the client's
// blocking read (through a pipe it watches), and the run sequence cancels the
// batch, leaves standard output as it was and ends the process by the same
// signal. At any other time a signal ends the process at once, as if no
// handler were installed.
//
//   StopSignals& stop = StopSignals::install();
//   ... runSequence(..., stop) ...
//   if (int sig = stop.requested()) stop.endBySignal(sig);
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
  int disarm() override;
  int requested() const override;

  // Ends the process by `sig` with its default action, so the parent sees
  // the usual status (130 for SIGINT, 143 for SIGTERM in a shell).
  [[noreturn]] static void endBySignal(int sig);

 private:
  StopSignals() = default;
};

}  // namespace cmd
