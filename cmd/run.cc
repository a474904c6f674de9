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

}  // namespace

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
                OutputStreams& streams, RunResources& resources) {
  // Made first: a file on standard output is given back the length it has now.
  resources.document = streams.openDocument();
  auto handle = client.openDatabase(buildConnectionSettings(options));
  if (!handle) return reportFailure(streams, "Open connection failed: ", handle.error());
  resources.handle = std::move(handle.value());

  auto result = client.runQuery(*resources.handle, options.query);
  if (!result) return reportFailure(streams, "Query errors failed: ", result.error());
  resources.result = std::move(result.value());

  if (auto names = resources.result->columnNames(); !names) {
    return reportFailure(streams, "Read columns failed: ", names.error());
  }

  auto rows = render::Rowcast(*resources.result, *resources.document);
  if (!rows) return abortRendering(client, streams, resources, rows.error());
  // A result whose rows were cut off by a failure is not a complete answer;
  // printing its rows with status 0 would pass it off as one. The error
  // object takes the place of whatever of the document was written.
  if (auto rowsError = resources.result->rowsError()) {
    resources.document->discard();
    return reportFailure(streams, "Read rows failed: ", *rowsError);
  }
  if (auto delivered = resources.document->finish(); !delivered) {
    return abortRendering(client, streams, resources, delivered.error());
  }
  resources.result->closeResult();
  client.closeDatabase(*resources.handle);
  return kExitSuccess;
}

}  // namespace cmd
