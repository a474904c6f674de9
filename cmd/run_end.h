// The one way the process ends once the run has started, whatever became of
// it: success, failure, or a stop.
//
// A stop must leave standard output as it was, and a second signal must not
// get in the way of that. So the stop signals are held back first; then the
// document is taken back if a stop was requested before the run's commit
// point (cmd/run.cc); only then does a signal end the process at once again,
// and the process ends by the requested signal or with the run's status. A
// run that committed ends with its status whatever was requested after. Nothing is released on the way out:
// closing what a failed run left open could mean talking to the server
// again.
//
//   int status = runSequence(options, client, streams, resources, stop);
//   endRun(status, resources, stop, streams);
#pragma once

#include "cmd/run.h"
#include "cmd/stop_signals.h"

namespace cmd {

// All of the way out but the end itself: holds the signals back, takes back
// the document after a stop that came before the commit point, disarms.
// Returns the signal the process must end by, or 0.
int settleRun(RunResources& resources, StopRequests& stop);

// settleRun, then the warning lines held back, then the end: by the signal,
// or with `status`.
[[noreturn]] void endRun(int status, RunResources& resources, StopSignals& stop, OutputStreams& streams);

}  // namespace cmd
