// The run against a scripted stand-in for the SQL Server client: the settings
// it passes, the order of its calls, what it prints and its exit status.
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cmd/settings_from_options.h"
#include "cmd/run.h"

namespace cmd {
namespace {

using sqlserver::ColumnValue;
using sqlserver::ConnectionSettings;
using sqlserver::DatabaseHandle;
using sqlserver::QueryResult;
using sqlserver::Result;
using sqlserver::Status;

// What the stand-in client does, step by step.
struct Script {
  // Each optional text, when set, makes its step fail with that text; unset, the step succeeds. A
  // default Script thus describes a run that works, with one column "a" and no rows.
  std::optional<std::string> openFailure;
  std::optional<std::string> queryFailure;
  std::optional<std::string> columnsFailure;
  std::optional<std::string> valuesFailure;
  std::optional<std::string> rowsError;
  std::vector<std::string> columns = {"a"};
  std::vector<std::int64_t> rows;  // one integer column per row
  // The client operation in which memory runs out (std::bad_alloc).
  std::string outOfMemoryIn;
};

// Filled while the run goes on. Row reading through nextRow and rowValues leaves no entry, so the
// expected call lists stay the same length however many rows a script has.
struct ClientLog {
  std::vector<std::string> calls;
  ConnectionSettings settings;
};

// Throws only in the operation the script names. Callers log their call first, so an operation
// that runs out of memory still shows up in the expected calls, and they consult the scripted
// failure text only afterwards.
void allocate(const Script& script, std::string_view operation) {
  if (script.outOfMemoryIn == operation) throw std::bad_alloc();
}

// Plays one result set from the script. It keeps references to the script and the log, not copies,
// so both must outlive it.
class ScriptedResult : public QueryResult {
 public:
  ScriptedResult(const Script& script, ClientLog& log) : script_(script), log_(log) {}

  Result<std::vector<std::string>> columnNames() override {
    log_.calls.push_back("columnNames");
    allocate(script_, "columnNames");
    if (script_.columnsFailure) return sqlserver::fail(*script_.columnsFailure);
    return script_.columns;
  }
  bool nextRow() override {
    allocate(script_, "nextRow");
    // The increment happens even when the answer is false, so after a true answer the current row
    // is next_ - 1. With rows {1, 2}, the first call tests 0 < 2 and leaves next_ at 1; the third
    // tests 2 < 2 and ends the rows.
    return next_++ < script_.rows.size();
  }
  // Valid only after nextRow returned true: before that, next_ - 1 would wrap around. A scripted
  // failure returns before any holder is touched. Only the first holder is filled, which fits
  // scripts with a single integer column.
  Status rowValues(std::span<ColumnValue> holders) override {
    if (script_.valuesFailure) return sqlserver::fail(*script_.valuesFailure);
    holders[0].setInteger(script_.rows[next_ - 1]);
    return Status::success();
  }
  void closeResult() override {
    log_.calls.push_back("closeResult");
    allocate(script_, "closeResult");
  }
  // Independent of how many rows were handed out, so a script with both rows and an error looks
  // like a result cut off after its last row.
  std::optional<std::string> rowsError() const override { return script_.rowsError; }

 private:
  const Script& script_;
  ClientLog& log_;
  std::size_t next_ = 0;
};

// The lambdas capture the script and the log by reference, so the returned client must not be used
// after either is gone.
ClientOperations scriptedClient(const Script& script, ClientLog& log) {
  ClientOperations client;
  client.openDatabase = [&](ConnectionSettings settings) -> Result<std::unique_ptr<DatabaseHandle>> {
    log.calls.push_back("openDatabase");
    // Copied here because the settings are moved into the handle below; the copy is what the tests
    // compare.
    log.settings = settings;
    allocate(script, "openDatabase");
    if (script.openFailure) return sqlserver::fail(*script.openFailure);
    return std::make_unique<DatabaseHandle>(std::move(settings));
  };
  client.runQuery = [&](DatabaseHandle&, std::string_view query) -> Result<std::unique_ptr<QueryResult>> {
    log.calls.push_back("runQuery " + std::string(query));
    allocate(script, "runQuery");
    if (script.queryFailure) return sqlserver::fail(*script.queryFailure);
    return std::unique_ptr<QueryResult>(std::make_unique<ScriptedResult>(script, log));
  };
  // This step cannot be scripted to fail or to run out of memory; it only leaves its mark in the
  // call order.
  client.closeDatabase = [&](DatabaseHandle&) { log.calls.push_back("closeDatabase"); };
  return client;
}

// Keeps each write as an element of its own instead of joining the text, so comparing with a
// one-element list also proves that the output went out in a single write. Standard output never
// refuses anything here.
struct CapturedStreams : OutputStreams {
  std::vector<std::string> stdoutWrites;
  std::vector<std::string> stderrWrites;
  Status writeStdout(std::string_view text) override {
    stdoutWrites.emplace_back(text);
    return Status::success();
  }
  void writeStderr(std::string_view text) override { stderrWrites.emplace_back(text); }
};

struct Outcome {
  int status;
  CapturedStreams streams;
  ClientLog log;
};

// Options come by value because building the connection settings empties the password of the
// object it is given; the caller's options stay whole. The resources are declared after the
// outcome and so destroyed before it, while the log that a leftover result refers to still exists.
Outcome run(const Script& script, CommandLineOptions options = {}) {
  Outcome outcome;
  RunResources resources;
  outcome.status = runSequence(options, scriptedClient(script, outcome.log), outcome.streams, resources);
  return outcome;
}

using Calls = std::vector<std::string>;
using Writes = std::vector<std::string>;

TEST(RunSequence, PrintsTheDocumentInOneWriteAndClosesResultThenHandle) {
  Script script;
  script.rows = {1, 2};
  CommandLineOptions options;
  options.query = "SELECT a FROM t";
  Outcome outcome = run(script, options);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.streams.stdoutWrites, Writes{"[{\"a\":1} , {\"a\":2}]\n"});
  EXPECT_TRUE(outcome.streams.stderrWrites.empty());
  // Row rendering reads the column names again for its own use.
  EXPECT_EQ(outcome.log.calls, (Calls{"openDatabase", "runQuery SELECT a FROM t", "columnNames",
                                      "columnNames", "closeResult", "closeDatabase"}));
}

TEST(RunSequence, AnEmptyQueryIsSubmittedAndNoRowsPrintAnEmptyArray) {
  Outcome outcome = run(Script{});
  EXPECT_EQ(outcome.status, 0);
  // Entry 0 is openDatabase. The space after runQuery comes from the log format, with the empty
  // query following it.
  EXPECT_EQ(outcome.log.calls.at(1), "runQuery ");
  EXPECT_EQ(outcome.streams.stdoutWrites, Writes{"[]\n"});
}

// One failing script with the exact standard output it must produce, final newline included, and
// the calls up to and including the step that fails.
struct FailureCase {
  Script script;
  std::string printed;
  Calls calls;
};

// These failures are printed as a JSON object on standard output, with nothing on standard error.
// Each expected call list stops at the failing step, so an added closeResult or closeDatabase
// would break the comparison.
TEST(RunSequence, EachFailedStepPrintsItsPrefixAndClosesNothing) {
  const std::string dialFailure =
      "Unable to open tcp connection with host 'db1:1433': dial tcp: connection refused";
  Script openFails, dialFails, connectionBad, columnsFail, rowsCutOff;
  openFails.openFailure = "no handle";
  dialFails.queryFailure = dialFailure;
  connectionBad.queryFailure = "driver: bad connection";
  columnsFail.columnsFailure = "no columns";
  // One good row comes before the error, so the test would notice if that row were printed ahead
  // of the failure.
  rowsCutOff.rows = {1};
  rowsCutOff.rowsError = "mssql: Divide by zero error encountered.";
  const std::vector<FailureCase> cases = {
      {openFails, "{\"error\":\"Open connection failed: no handle\"}\n", {"openDatabase"}},
      {dialFails, "{\"error\":\"Query errors failed: " + dialFailure + "\"}\n",
       {"openDatabase", "runQuery "}},
      {connectionBad, "{\"error\":\"Query errors failed: driver: bad connection\"}\n",
       {"openDatabase", "runQuery "}},
      {columnsFail, "{\"error\":\"Read columns failed: no columns\"}\n",
       {"openDatabase", "runQuery ", "columnNames"}},
      // Rows cut off by a failure are not a result: nothing of them is printed.
      {rowsCutOff, "{\"error\":\"Read rows failed: mssql: Divide by zero error encountered.\"}\n",
       {"openDatabase", "runQuery ", "columnNames", "columnNames"}},
  };
  for (const FailureCase& c : cases) {
    Outcome outcome = run(c.script);
    EXPECT_EQ(outcome.status, 2) << c.printed;
    EXPECT_EQ(outcome.streams.stdoutWrites, Writes{c.printed});
    EXPECT_TRUE(outcome.streams.stderrWrites.empty()) << c.printed;
    EXPECT_EQ(outcome.log.calls, c.calls) << c.printed;
  }
}

TEST(RunSequence, FailureTextsAreEscapedByTheJsonStringRules) {
  Script script;
  script.queryFailure = "mssql: Invalid object name 'x\"y\\z' <a> & b\n\t\x01 \xe2\x80\xa8 \xff.";
  Outcome outcome = run(script);
  EXPECT_EQ(outcome.streams.stdoutWrites,
            Writes{"{\"error\":\"Query errors failed: mssql: Invalid object name "
                   "'x\\\"y\\\\z' \\u003ca\\u003e \\u0026 b\\n\\t\\u0001 \\u2028 \\ufffd.\"}\n"});
}

// Unlike a failure before rendering or a rowsError, this one leaves standard output empty, writes
// its report to standard error, and closes both the result and the handle.
TEST(RunSequence, RowValuesThatCannotBeTakenCloseEverythingAndReportOnStandardError) {
  Script script;
  script.rows = {1};
  script.valuesFailure = "holder count mismatch";
  Outcome outcome = run(script);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_TRUE(outcome.streams.stdoutWrites.empty());
  ASSERT_EQ(outcome.streams.stderrWrites.size(), 1u);
  std::string report = outcome.streams.stderrWrites[0];
  // Only the first line has to name the cause; the report may have more lines. Without a newline,
  // find gives npos and substr takes the whole text.
  std::string firstLine = report.substr(0, report.find('\n'));
  EXPECT_NE(firstLine.find("holder count mismatch"), std::string::npos) << report;
  EXPECT_EQ(outcome.log.calls,
            (Calls{"openDatabase", "runQuery ", "columnNames", "columnNames", "closeResult",
                   "closeDatabase"}));
}

// Memory running out ends the run as a failure of the step it happened in,
// never by an abort; nothing is closed or drained on the way out.
TEST(RunSequence, RunningOutOfMemoryEndsInOneLineWithTheStepsPrefix) {
  // The steps before rendering. Each prints the same prefix as an ordinary failure of that step,
  // with "out of memory" in place of the client's text.
  const struct {
    const char* operation;
    const char* printed;
    Calls calls;
  } cases[] = {
      {"openDatabase", "{\"error\":\"Open connection failed: out of memory\"}\n", {"openDatabase"}},
      {"runQuery", "{\"error\":\"Query errors failed: out of memory\"}\n", {"openDatabase", "runQuery "}},
      {"columnNames", "{\"error\":\"Read columns failed: out of memory\"}\n",
       {"openDatabase", "runQuery ", "columnNames"}},
  };
  for (const auto& c : cases) {
    Script script;
    script.outOfMemoryIn = c.operation;
    Outcome outcome = run(script);
    EXPECT_EQ(outcome.status, 2) << c.operation;
    EXPECT_EQ(outcome.streams.stdoutWrites, Writes{c.printed}) << c.operation;
    EXPECT_TRUE(outcome.streams.stderrWrites.empty()) << c.operation;
    EXPECT_EQ(outcome.log.calls, c.calls) << c.operation;
  }
}

TEST(RunSequence, RunningOutOfMemoryWhileRenderingDropsTheResultUnclosed) {
  Script script;
  script.rows = {1, 2};
  // Thrown on the first nextRow call, before any row was delivered.
  script.outOfMemoryIn = "nextRow";
  Outcome outcome = run(script);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_TRUE(outcome.streams.stdoutWrites.empty());
  // Memory went to reading a row, not to the document: the text says so.
  EXPECT_EQ(outcome.streams.stderrWrites,
            Writes{"Rendering rows failed: out of memory while holding a value of a row\n"});
  // The handle's close drops the connection; closing the result would drain it.
  EXPECT_EQ(outcome.log.calls, (Calls{"openDatabase", "runQuery ", "columnNames", "columnNames", "closeDatabase"}));
}

TEST(RunSequence, RunningOutOfMemoryInTheFinalCloseKeepsTheCompleteDocument) {
  Script script;
  script.rows = {1};
  // The client logs closeResult before it throws, so closeDatabase as the last entry shows that
  // the run went on to close the handle after the exception. The status stays 0 and the document
  // is printed whole.
  script.outOfMemoryIn = "closeResult";
  Outcome outcome = run(script);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.streams.stdoutWrites, Writes{"[{\"a\":1}]\n"});
  EXPECT_TRUE(outcome.streams.stderrWrites.empty());
  EXPECT_EQ(outcome.log.calls.back(), "closeDatabase");
}

// Separators, braces and outer spaces must arrive untouched: the host " db1;port=1 " stays one
// value and does not change the port, which remains 1433. Comparing the whole map also shows that
// no database entry exists while db is unset.
TEST(ConnectionSettings, EveryValueGoesWholeUnderItsOwnName) {
  CommandLineOptions options;
  options.host = " db1;port=1 ";
  options.user = "sa";
  options.password = "p;w={d}=x ";
  options.port = 1433;
  EXPECT_EQ(buildConnectionSettings(options),
            (ConnectionSettings{{"server", " db1;port=1 "},
                                {"user id", "sa"},
                                {"password", "p;w={d}=x "},
                                {"port", "1433"}}));
  // The settings hold the one copy of the password.
  EXPECT_EQ(options.password, "");
  // The options are reused after their password was taken, so this second call checks the database
  // entry alone.
  options.db = "sales";
  EXPECT_EQ(buildConnectionSettings(options).at("database"), "sales");
}

// No range check applies at this point: 70000, above the largest TCP port, and negative numbers go
// through as they are. The smallest 64-bit value is written as a subtraction because
// 9223372036854775808 does not fit the signed type before the minus is applied.
TEST(ConnectionSettings, PortIsPlainDecimal) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0"}, {-1, "-1"}, {70000, "70000"}, {-9223372036854775807 - 1, "-9223372036854775808"}};
  for (const auto& [port, text] : cases) {
    CommandLineOptions options;
    options.port = port;
    EXPECT_EQ(buildConnectionSettings(options).at("port"), text);
  }
}

TEST(ConnectionSettings, EmptyTextsArePassedButAnEmptyDatabaseIsLeftOut) {
  CommandLineOptions options;
  ConnectionSettings settings = buildConnectionSettings(options);
  EXPECT_EQ(settings, (ConnectionSettings{{"server", ""}, {"user id", ""}, {"password", ""}, {"port", "1433"}}));
}

// Compares what openDatabase received with settings built directly from equal options, so the run
// may neither add, drop nor alter an entry on the way.
TEST(ConnectionSettings, TheRunHandsThemToOpenDatabase) {
  CommandLineOptions options;
  options.host = "db1";
  options.db = "sales";
  options.port = 70000;
  options.password = "secret";
  CommandLineOptions copy = options;
  Outcome outcome = run(Script{}, options);
  EXPECT_EQ(outcome.log.settings, buildConnectionSettings(copy));
}

}  // namespace
}  // namespace cmd
