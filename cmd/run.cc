#include "cmd/run.h"

#include "cmd/connection_settings.h"
#include "render/json_text.h"
#include "render/rowcast.h"

namespace cmd {
namespace {

// Rendering could not take the column names or a row's values. The result and
// the handle are closed first, as on a completed run; the report goes to
// standard error only, so standard output never carries a partial document.
int abortRendering(const ClientOperations& client, OutputStreams& streams,
                   RunResources& resources, std::string_view text) {
  resources.document->discard();
  resources.result->closeResult();
  client.closeDatabase(*resources.handle);
  streams.writeStderr("Rendering rows failed: " + std::string(text) + "\n");
  return kExitFailure;
}

// A stop requested while the query ran. The client has already cancelled
// the batch if a read was under way; closing the result cancels it if not
// (both wait a bounded time for the server's acknowledgement). Standard
// output gets back what this run wrote to it.
int endStopped(const ClientOperations& client, OutputStreams& streams, RunResources& resources) {
  // The mark was taken before the document's last piece; the sink goes back
  // further, to what the output held when the run started.
  streams.restoreStdout();
  if (resources.document) resources.document->discard();
  if (resources.result) resources.result->closeResult();
  client.closeDatabase(*resources.handle);
  return kExitFailure;
}

class NoStopRequests : public StopRequests {
 public:
  int wakeDescriptor() const override { return -1; }
  void arm() override {}
  int disarm() override { return 0; }
  int requested() const override { return 0; }
};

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
  streams.writeStdout(errorObjectLine(prefix, text));
  return kExitFailure;
}

int runSequence(const CommandLineOptions& options, const ClientOperations& client,
                OutputStreams& streams, RunResources& resources, StopRequests& stop) {
  // Made first: a file on standard output is given back the length it has now.
  resources.document = streams.openDocument();
  auto handle = client.openDatabase(buildConnectionSettings(options));
  if (!handle) return reportFailure(streams, "Open connection failed: ", handle.error());
  resources.handle = std::move(handle.value());
  // Until the batch goes out there is nothing to cancel on the server, and a
  // signal ends the process at once.
  resources.handle->setStopHooks({stop.wakeDescriptor(), [&stop] { stop.arm(); }});

  // Every way out below disarms first: a request that came before is
  // answered by ending stopped, one after it ends the process at once.
  auto result = client.runQuery(*resources.handle, options.query);
  if (!result) {
    if (stop.disarm()) return endStopped(client, streams, resources);
    return reportFailure(streams, "Query errors failed: ", result.error());
  }
  resources.result = std::move(result.value());

  if (auto names = resources.result->columnNames(); !names) {
    if (stop.disarm()) return endStopped(client, streams, resources);
    return reportFailure(streams, "Read columns failed: ", names.error());
  }

  auto rows = render::Rowcast(*resources.result, *resources.document);
  if (stop.requested() != 0) {
    stop.disarm();
    return endStopped(client, streams, resources);
  }
  if (!rows) {
    stop.disarm();
    return abortRendering(client, streams, resources, rows.error());
  }
  // A result whose rows were cut off by a failure is not a complete answer;
  // printing its rows with status 0 would pass it off as one. The error
  // object takes the place of whatever of the document was written.
  if (auto rowsError = resources.result->rowsError()) {
    if (stop.disarm()) return endStopped(client, streams, resources);
    resources.document->discard();
    return reportFailure(streams, "Read rows failed: ", *rowsError);
  }

  // Still armed while the rest of the document is written: a request during
  // the write takes the document back.
  streams.markStdout();
  auto delivered = resources.document->finish();
  if (stop.disarm()) return endStopped(client, streams, resources);
  if (!delivered) {
    return abortRendering(client, streams, resources, delivered.error());
  }
  resources.result->closeResult();
  client.closeDatabase(*resources.handle);
  return kExitSuccess;
}

}  // namespace cmd
