// The tool's one run: from the parsed options to the printed document or the
// printed failure, and the exit status.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cmd/options.h"
#include "cmd/output_streams.h"
#include "sqlserver/client.h"

namespace cmd {

// The client operations the run calls. The program uses the SQL Server
// client; tests put scripted stand-ins here.
struct ClientOperations {
  std::function<sqlserver::Result<std::unique_ptr<sqlserver::DatabaseHandle>>(
      sqlserver::ConnectionSettings)>
      openDatabase;
  std::function<sqlserver::Result<std::unique_ptr<sqlserver::QueryResult>>(
      sqlserver::DatabaseHandle&, std::string_view)>
      runQuery;
  std::function<void(sqlserver::DatabaseHandle&)> closeDatabase;
};

ClientOperations sqlServerClient();

// What the run holds. A failed run leaves it as it is: closing a result can
// mean talking to the server again, and a run that is ending on a failure
// must not wait on that; the end of the process releases everything.
struct RunResources {
  // Whatever of the document reached standard output; discard() takes back
  // what it can.
  std::unique_ptr<output::DocumentSink> document;
  std::unique_ptr<sqlserver::DatabaseHandle> handle;
  std::unique_ptr<sqlserver::QueryResult> result;
  // Set at the commit point (cmd/run.cc, deliverAndCommit): the whole
  // document is delivered, and the run ends with status 0 whatever comes
  // after.
  bool committed = false;
};

// The user's requests to stop the run: the program turns signals into them
// (cmd/stop_signals.h); tests make them by hand. Unarmed, a request ends the
// process at once. Armed (from the moment the batch goes out until the
// process ends), it is recorded and makes the wake descriptor readable,
// which ends the client's blocking read and the copy of the document; the
// run then cancels the batch and returns, and the program takes back what
// the run wrote and ends by the signal (cmd/run_end.h).
class StopRequests {
 public:
  virtual ~StopRequests() = default;
  // Readable once a stop was requested while armed; -1 when there is none.
  virtual int wakeDescriptor() const = 0;
  virtual void arm() = 0;
  // Holds requests back (the signals stay pending) until the process ends.
  virtual void holdBack() = 0;
  // Back to ending at once.
  virtual void disarm() = 0;
  // The signal of a request made while armed, or 0.
  virtual int requested() const = 0;
};

// For runs that nobody stops.
StopRequests& noStopRequests();

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 2;

// The failure report: {"error":"<prefix><text>"} and a line feed.
std::string errorObjectLine(std::string_view prefix, std::string_view text);

// Writes the failure report to standard output in one write and returns the
// exit status the process must end with. Should standard output refuse it,
// standard error says so and carries the report.
int reportFailure(OutputStreams& streams, std::string_view prefix, std::string_view text);

// Runs the query and prints the result document (exit status 0) or the
// failure report (exit status 2). The password leaves `options` for the
// client, which wipes it after the login. The caller ends the process with
// endRun (cmd/run_end.h), which takes back the document when a stop was
// requested before the commit point; the batch has then been cancelled.
//
// The order is fixed: render every row, close the result and the handle,
// then deliver the document. Its last byte delivered is the run's one commit
// point (deliverAndCommit in cmd/run.cc): before it every failure and stop
// ends the run in failure with the document taken back, after it the status
// is 0.
int runSequence(CommandLineOptions& options, const ClientOperations& client,
                OutputStreams& streams, RunResources& resources,
                StopRequests& stop = noStopRequests());

}  // namespace cmd
