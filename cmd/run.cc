#include "cmd/run.h"

#include <new>

#include "cmd/settings_from_options.h"
#include "render/json_text.h"
#include "render/rowcast.h"

namespace cmd {
namespace {

// The text of a step that ran out of memory, after the step's prefix.
constexpr std::string_view kOutOfMemory = "out of memory";

// Rendering could not take the column names or a row's values. The result
// and the handle are closed first, as on a completed run; the report goes to
// standard error only, so standard output never carries a partial document.
// Out of memory, the result is not closed but dropped with the handle:
// closing means reading on to the end of the response.
int abortRendering(const ClientOperations& client, OutputStreams& streams,
                   RunResources& resources, const sqlserver::Failure& failure) {
  resources.document->discard();
  if (failure.kind != sqlserver::FailureKind::OutOfMemory) resources.result->closeResult();
  client.closeDatabase(*resources.handle);
  streams.writeStderr("Rendering rows failed: " + failure.text + "\n");
  return kExitFailure;
}

// A stop requested while the query ran. The client has already cancelled
// the batch if a read was under way; closing the result cancels it if not
// (both wait a bounded time for the server's acknowledgement). Taking back
// the document is left to the end of the process, which every stop takes.
int cancelStopped(const ClientOperations& client, RunResources& resources) {
  if (resources.result) resources.result->closeResult();
  client.closeDatabase(*resources.handle);
  return kExitFailure;
}

// Whatever is left of the response is cancelled and the connection closed
// before the document is delivered: a second result set, or a server slow
// to acknowledge the cancel, can take seconds, and a stop in that time must
// still find the document undelivered. The rows are all rendered, so a close
// that runs out of memory only drops the connection.
void closeBeforeDelivery(const ClientOperations& client, RunResources& resources) {
  try {
    resources.result->closeResult();
  } catch (const std::bad_alloc&) {
  }
  client.closeDatabase(*resources.handle);
}

// The run's one commit point: the moment the last byte of the document is
// delivered. Before it, every failure and every stop takes the document back
// (discard() here, or the way out for a stop) and the run ends in failure;
// once finish() has delivered it, resources.committed is set and nothing can
// change the outcome: the status is 0, and a stop that comes later (even one
// that arrived while the last bytes went out) is let go (cmd/run_end.cc).
// Nothing of the run is left to do after it: delivery is the run's last act.
int deliverAndCommit(OutputStreams& streams, RunResources& resources, StopRequests& stop) {
  sqlserver::Status delivered = resources.document->finish();
  if (delivered) {
    resources.committed = true;
    return kExitSuccess;
  }
  // A stop ended the delivery: the way out takes back what went out.
  if (stop.requested()) return kExitFailure;
  resources.document->discard();
  streams.writeStderr("Rendering rows failed: " + delivered.error() + "\n");
  // Part of the document stays in a file others append to; the error
  // object after it, if the file takes it, tells its readers what it is.
  if (resources.document->leftPart()) reportFailure(streams, "Rendering rows failed: ", delivered.error());
  return kExitFailure;
}

class NoStopRequests : public StopRequests {
 public:
  int wakeDescriptor() const override { return -1; }
  void arm() override {}
  void holdBack() override {}
  void disarm() override {}
  int requested() const override { return 0; }
};

int runSteps(CommandLineOptions& options, const ClientOperations& client, OutputStreams& streams,
             RunResources& resources, StopRequests& stop, std::string_view& step) {
  // Made first: a file on standard output is given back the length it has now.
  resources.document = streams.openDocument(stop.wakeDescriptor());
  auto handle = client.openDatabase(buildConnectionSettings(options));
  if (!handle) return reportFailure(streams, "Open connection failed: ", handle.error());
  resources.handle = std::move(handle.value());
  resources.handle->setWarnings([&streams](std::string_view line) { streams.writeWarning(line); });
  // Until the batch goes out there is nothing to cancel on the server, and a
  // signal ends the process at once. From then on it stays armed: a request
  // at any later moment is answered at the end of the process.
  resources.handle->setStopHooks({stop.wakeDescriptor(), [&stop] { stop.arm(); }});

  step = "Query errors failed: ";
  auto result = client.runQuery(*resources.handle, options.query);
  if (result) resources.result = std::move(result.value());
  if (stop.requested()) return cancelStopped(client, resources);
  if (!result) return reportFailure(streams, step, result.error());

  step = "Read columns failed: ";
  if (auto names = resources.result->columnNames(); !names) {
    if (stop.requested()) return cancelStopped(client, resources);
    return reportFailure(streams, step, names.error());
  }

  auto rows = render::Rowcast(*resources.result, *resources.document);
  if (stop.requested()) return cancelStopped(client, resources);
  if (!rows) return abortRendering(client, streams, resources, rows.failure());
  // A result whose rows were cut off by a failure is not a complete answer;
  // printing its rows with status 0 would pass it off as one. The error
  // object takes the place of whatever of the document was written.
  if (auto rowsError = resources.result->rowsError()) {
    resources.document->discard();
    return reportFailure(streams, "Read rows failed: ", *rowsError);
  }

  closeBeforeDelivery(client, resources);
  if (stop.requested()) return kExitFailure;
  return deliverAndCommit(streams, resources, stop);
}

}  // namespace

StopRequests& noStopRequests() {
  static NoStopRequests none;
  return none;
}

ClientOperations sqlServerClient() {
  return {sqlserver::openDatabase, sqlserver::runQuery, sqlserver::closeDatabase};
}

std::string errorObjectLine(std::string_view prefix, std::string_view text) {
  std::string message(prefix);
  message += text;
  std::string line = "{";
  render::appendJsonString(line, "error");
  line += ':';
  render::appendJsonString(line, message);
  line += "}\n";
  return line;
}

int reportFailure(OutputStreams& streams, std::string_view prefix, std::string_view text) {
  const std::string line = errorObjectLine(prefix, text);
  sqlserver::Status written = streams.writeStdout(line);
  // A stop that ended the write ends the run by its signal; nothing to say.
  if (!written && written.failure().kind != sqlserver::FailureKind::StopRequested) {
    streams.writeStderr("Writing the failure report to standard output failed: " + written.error() + ": " + line);
  }
  return kExitFailure;
}

int runSequence(CommandLineOptions& options, const ClientOperations& client,
                OutputStreams& streams, RunResources& resources, StopRequests& stop) {
  // Memory can run out in any step; it ends the run like the step's other
  // failures, with the step's prefix, and nothing is closed on the way out.
  std::string_view step = "Open connection failed: ";
  try {
    return runSteps(options, client, streams, resources, stop, step);
  } catch (const std::bad_alloc&) {
    if (resources.document) resources.document->discard();
    return reportFailure(streams, step, kOutOfMemory);
  }
}

}  // namespace cmd
