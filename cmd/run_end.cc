#include "cmd/run_end.h"

#include <cstdio>
#include <cstdlib>

namespace cmd {

int settleRun(RunResources& resources, StopRequests& stop) {
  stop.holdBack();
  // Past the commit point a stop changes nothing.
  const int sig = resources.committed ? 0 : stop.requested();
  if (sig != 0 && resources.document) resources.document->discard();
  stop.disarm();
  return sig;
}

void endRun(int status, RunResources& resources, StopSignals& stop, OutputStreams& streams) {
  const int sig = settleRun(resources, stop);
  // After the document, or after what was taken back of it.
  streams.releaseWarnings();
  std::fflush(nullptr);
  if (sig != 0) StopSignals::endBySignal(sig);
  std::_Exit(status);
}

}  // namespace cmd
