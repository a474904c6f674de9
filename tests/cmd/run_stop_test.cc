// A request to stop (a signal) against a scripted client: when the run arms,
// and what a stop while the query runs leaves behind: the result closed
// (which cancels the batch), the signal for the program to end by; the
// commit point: the document goes out last, after the result and the handle
// are closed, and a stop after its last byte changes nothing; and the way
// out: requests held back before the document is taken back, disarmed only
// after that.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "cmd/run.h"
#include "cmd/run_end.h"

namespace cmd {
namespace {

using sqlserver::ColumnValue;
using sqlserver::DatabaseHandle;
using sqlserver::QueryResult;
using sqlserver::Result;
using sqlserver::Status;

// The step at which the user's signal arrives.
enum class SignalAt { Never, Login, Query, Rows, Close, DocumentWrite };

struct Trace {
  std::vector<std::string> events;
  void add(std::string e) { events.push_back(std::move(e)); }
};

class RecordingStop : public StopRequests {
 public:
  explicit RecordingStop(Trace& trace) : trace_(trace) {}
  int wakeDescriptor() const override { return 99; }
  void arm() override { armed_ = true; trace_.add("arm"); }
  void holdBack() override { trace_.add("hold back"); }
  void disarm() override {
    if (onDisarm) onDisarm();
    armed_ = false;
    trace_.add("disarm");
  }
  int requested() const override { return requested_; }
  std::function<void()> onDisarm;
  // Unarmed, the real handler ends the process: the trace says so instead.
  void deliver(int sig) {
    if (!armed_) return trace_.add("ended at once");
    requested_ = sig;
    trace_.add("stop requested");
  }

 private:
  Trace& trace_;
  bool armed_ = false;
  int requested_ = 0;
};

class OneRowResult : public QueryResult {
 public:
  OneRowResult(SignalAt at, RecordingStop& stop, Trace& trace) : at_(at), stop_(stop), trace_(trace) {}
  Result<std::vector<std::string>> columnNames() override { return std::vector<std::string>{"a"}; }
  bool nextRow() override {
    if (at_ == SignalAt::Rows) {
      // The woken read ends the rows.
      stop_.deliver(SIGINT);
      return false;
    }
    return rows_++ == 0;
  }
  Status rowValues(std::span<ColumnValue> holders) override {
    holders[0].setInteger(1);
    return Status::success();
  }
  void closeResult() override {
    trace_.add("closeResult");
    // As while waiting for the server to acknowledge the cancel of a second
    // result set.
    if (at_ == SignalAt::Close) stop_.deliver(SIGTERM);
  }
  std::optional<std::string> rowsError() const override {
    if (at_ == SignalAt::Rows) return "read interrupted";
    return std::nullopt;
  }

 private:
  SignalAt at_;
  RecordingStop& stop_;
  Trace& trace_;
  int rows_ = 0;
};

struct Streams : OutputStreams {
  Streams(SignalAt at, RecordingStop& stop, Trace& trace) : at_(at), stop_(stop), trace_(trace) {}
  sqlserver::Status writeStdout(std::string_view text) override {
    out.append(text);
    trace_.add("document written");
    // Right after the last byte went out.
    if (at_ == SignalAt::DocumentWrite) stop_.deliver(SIGTERM);
    return sqlserver::Status::success();
  }
  void writeStderr(std::string_view text) override { err.append(text); }
  std::string out, err;
  SignalAt at_;
  RecordingStop& stop_;
  Trace& trace_;
};

struct Outcome {
  int status;
  int signal;
  std::string out;
  std::vector<std::string> events;
};

Outcome run(SignalAt at) {
  Trace trace;
  RecordingStop stop(trace);
  Streams streams(at, stop, trace);
  ClientOperations client;
  client.openDatabase = [](sqlserver::ConnectionSettings s) -> Result<std::unique_ptr<DatabaseHandle>> {
    return std::make_unique<DatabaseHandle>(std::move(s));
  };
  client.runQuery = [&](DatabaseHandle& handle, std::string_view) -> Result<std::unique_ptr<QueryResult>> {
    trace.add("runQuery");
    EXPECT_EQ(handle.stopHooks().wake, 99);
    if (at == SignalAt::Login) {
      stop.deliver(SIGINT);  // before the batch: nothing armed yet
      return sqlserver::fail("Login error: read interrupted");
    }
    handle.stopHooks().beforeBatch();
    if (at == SignalAt::Query) {
      stop.deliver(SIGHUP);
      return sqlserver::fail("read interrupted");
    }
    return std::unique_ptr<QueryResult>(std::make_unique<OneRowResult>(at, stop, trace));
  };
  client.closeDatabase = [&](DatabaseHandle&) { trace.add("closeDatabase"); };
  RunResources resources;
  CommandLineOptions options;
  int status = runSequence(options, client, streams, resources, stop);
  trace.add("end");
  const int sig = settleRun(resources, stop);
  return {status, sig, streams.out, trace.events};
}

using Events = std::vector<std::string>;

TEST(RunStop, ArmedFromTheBatchUntilTheWayOut) {
  Outcome o = run(SignalAt::Never);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.out, "[{\"a\":1}]\n");
  EXPECT_EQ(o.events, (Events{"runQuery", "arm", "closeResult", "closeDatabase", "document written", "end",
                              "hold back", "disarm"}));
}

TEST(RunStop, ASignalBeforeTheBatchEndsAtOnce) {
  Outcome o = run(SignalAt::Login);
  EXPECT_EQ(o.events.at(1), "ended at once");
  EXPECT_EQ(o.signal, 0);
}

TEST(RunStop, AStopWhileTheQueryRunsPrintsNothingAndClosesWhatIsOpen) {
  struct Case {
    SignalAt at;
    int signal;
    Events events;
  };
  const Case cases[] = {
      // The client cancelled the batch itself when its read was woken.
      {SignalAt::Query, SIGHUP, {"runQuery", "arm", "stop requested", "closeDatabase"}},
      // Closing the result cancels what is left of the batch.
      {SignalAt::Rows, SIGINT, {"runQuery", "arm", "stop requested", "closeResult", "closeDatabase"}},
      // While the result is closed, before the document goes out: it never
      // does.
      {SignalAt::Close, SIGTERM, {"runQuery", "arm", "closeResult", "stop requested", "closeDatabase"}},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.at);
    EXPECT_EQ(o.status, kExitFailure);
    EXPECT_EQ(o.signal, c.signal);
    EXPECT_EQ(o.out, "") << "nothing of a stopped run reaches standard output";
    Events expected = c.events;
    for (const char* e : {"end", "hold back", "disarm"}) expected.push_back(e);
    EXPECT_EQ(o.events, expected);
  }
}

// Past the commit point a stop is let go: the run that delivered its whole
// document ends with status 0, not by the signal, and nothing is taken back.
TEST(RunStop, AStopAfterTheLastByteOfTheDocumentChangesNothing) {
  Outcome o = run(SignalAt::DocumentWrite);
  EXPECT_EQ(o.status, kExitSuccess);
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.out, "[{\"a\":1}]\n");
  EXPECT_EQ(o.events, (Events{"runQuery", "arm", "closeResult", "closeDatabase", "document written",
                              "stop requested", "end", "hold back", "disarm"}));
}

std::string fileText(int fd) {
  std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  return text;
}

// The way out takes back what a run stopped before its commit point streamed
// into a file (after it held the requests back, before it disarms), and
// leaves the document of a run that was not stopped, or that committed.
TEST(StopWayOut, TakesBackTheDocumentOfARunStoppedBeforeItCommitted) {
  struct Case {
    bool stopped;
    bool committed;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    const bool stopped = c.stopped && !c.committed;
    char path[] = "/tmp/way-out-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    ASSERT_EQ(write(fd, "before\n", 7), 7);
    Trace trace;
    RecordingStop stop(trace);
    RunResources resources;
    resources.document = std::make_unique<output::DocumentSink>(fd);
    ASSERT_TRUE(resources.document->streaming());
    stop.arm();
    resources.document->append("[{\"a\":1}]\n");
    ASSERT_TRUE(resources.document->finish().ok());
    resources.committed = c.committed;
    if (c.stopped) stop.deliver(SIGINT);
    // Once disarmed, a second signal ends the process at once: the document
    // must be gone by then.
    std::string atDisarm;
    stop.onDisarm = [&] { atDisarm = fileText(fd); };
    EXPECT_EQ(settleRun(resources, stop), stopped ? SIGINT : 0);
    EXPECT_EQ(atDisarm, stopped ? "before\n" : "before\n[{\"a\":1}]\n");
    EXPECT_EQ(fileText(fd), atDisarm);
    EXPECT_EQ(trace.events.back(), "disarm");
    EXPECT_EQ(trace.events.at(trace.events.size() - 2), "hold back");
    close(fd);
  }
}

}  // namespace
}  // namespace cmd
