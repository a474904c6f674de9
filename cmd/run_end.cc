#include "cmd/run_end.h"

#include <cstdio>
#include <cstdlib>

namespace cmd {

int settleRun(RunResources& resources, StopRequests& stop) {
  stop.holdBack();
  const int sig = stop.requested();
  if (sig != 0 && resources.document) resources.document->discard();
  stop.disarm();
  return sig;
}

void endRun(int status, RunResources& resources, StopSignals& stop) {
  const int sig = settleRun(resources, stop);
  std::fflush(nullptr);
  if (sig != 0) StopSignals::endBySignal(sig);
  std::_Exit(status);
}

}  // namespace cmd
