#include "cmd/run.h"

#include <new>

#include "cmd/connection_settings.h"
#include "render/json_text.h"
#include "render/rowcast.h"

namespace cmd {
namespace {

// The text of a step that ran out of memory, after the step's prefix.
constexpr std::string_view kOutOfMemory = "out of memory";

// Rendering could not take the column names or a row's values. The result and
// the handle are closed first, as on a completed run; the report goes to
// standard error only, so standard output never carries a partial document.
// Out of memory, the result is not closed but dropped with the handle:
// closing means reading on to the end of the response.
int abortRendering(const ClientOperations& client, OutputStreams& streams,
                   RunResources& resources, std::string_view text) {
  if (text != render::kOutOfMemoryText) resources.result->closeResult();
  client.closeDatabase(*resources.handle);
  streams.writeStderr("Rendering rows failed: " + std::string(text) + "\n");
  return kExitFailure;
}

int runSteps(const CommandLineOptions& options, const ClientOperations& client, OutputStreams& streams,
             RunResources& resources, std::string_view& step) {
  auto handle = client.openDatabase(buildConnectionSettings(options));
  if (!handle) return reportFailure(streams, "Open connection failed: ", handle.error());
  resources.handle = std::move(handle.value());

  step = "Query errors failed: ";
  auto result = client.runQuery(*resources.handle, options.query);
  if (!result) return reportFailure(streams, "Query errors failed: ", result.error());
  resources.result = std::move(result.value());

  step = "Read columns failed: ";
  if (auto names = resources.result->columnNames(); !names) {
    return reportFailure(streams, "Read columns failed: ", names.error());
  }

  auto rows = render::Rowcast(*resources.result);
  if (!rows) return abortRendering(client, streams, resources, rows.error());
  // A result whose rows were cut off by a failure is not a complete answer;
  // printing its rows with status 0 would pass it off as one.
  if (auto rowsError = resources.result->rowsError()) {
    return reportFailure(streams, "Read rows failed: ", *rowsError);
  }

  std::string_view document;
  try {
    document = render::documentLine(rows.value());
  } catch (const std::bad_alloc&) {
    return abortRendering(client, streams, resources, render::kOutOfMemoryText);
  }
  streams.writeStdout(document);
  // The document is out and complete: a close that runs out of memory only
  // drops the connection, and the run still ends as it succeeded.
  try {
    resources.result->closeResult();
  } catch (const std::bad_alloc&) {
  }
  client.closeDatabase(*resources.handle);
  return kExitSuccess;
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
  // Memory can run out in any step; it ends the run like the step's other
  // failures, with the step's prefix, and nothing is closed on the way out.
  std::string_view step = "Open connection failed: ";
  try {
    return runSteps(options, client, streams, resources, step);
  } catch (const std::bad_alloc&) {
    return reportFailure(streams, step, kOutOfMemory);
  }
}

}  // namespace cmd
