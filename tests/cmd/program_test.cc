// The built tdsjson program, run as a process, where the end-to-end runner
// cannot reach: under a file size limit, its core dump limit while it runs,
// and with an empty argument list. Everything else about whole runs is in the
// end-to-end cases (tests/e2e/cases).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ProcessOutcome {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when the process died from a signal
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// In a forked child: becomes the tool with these arguments and an empty
// environment, so no TDSJSON_PASSWORD of the caller's leaks in.
[[noreturn]] void execTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char* noEnvironment[] = {nullptr};
  execve(TDSJSON_PROGRAM, args.data(), noEnvironment);
  _exit(127);
}

// Runs the program with exactly the given argument list (argv[0] included, so
// it may be empty).
ProcessOutcome runProgram(const std::vector<std::string>& argv) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    execTool(argv);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  ProcessOutcome outcome;
  outcome.out = drain(outPipe[0]);
  outcome.err = drain(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  return outcome;
}

// The bundled TDS test server with one scenario, on a loopback port of its
// choosing, for as long as the object lives.
class TestServer {
 public:
  explicit TestServer(const std::string& scenario) {
    int portPipe[2];
    EXPECT_EQ(pipe(portPipe), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(portPipe[1], STDOUT_FILENO);
      close(portPipe[0]);
      std::string server = TEST_FIXTURES_DIR "/../../testserver/tdsserver.py";
      std::string scenarioPath = TEST_FIXTURES_DIR "/../../testserver/scenarios/" + scenario;
      execl("/usr/bin/python3", "python3", server.c_str(), "--scenario", scenarioPath.c_str(),
            "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(portPipe[1]);
    // The server prints its port as its first line once it listens.
    std::string line;
    char c;
    while (read(portPipe[0], &c, 1) == 1 && c != '\n') line += c;
    close(portPipe[0]);
    port_ = line;
  }
  ~TestServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& port() const { return port_; }

 private:
  pid_t pid_;
  std::string port_;
};

// Runs the program with standard output appended to the file at `path`,
// under a file size limit, as a full disk would stop it.
ProcessOutcome runProgramIntoFile(const std::vector<std::string>& argv, const std::string& path,
                                  rlim_t fileSizeLimit, int openFlags) {
  int errPipe[2];
  EXPECT_EQ(pipe(errPipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(path.c_str(), openFlags);
    lseek(out, 0, SEEK_END);
    dup2(out, STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = fileSizeLimit;
    setrlimit(RLIMIT_FSIZE, &limit);
    execTool(argv);
  }
  close(errPipe[1]);
  ProcessOutcome outcome;
  outcome.err = drain(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  outcome.out = drain(open(path.c_str(), O_RDONLY));
  return outcome;
}

TEST(Program, AFileThatStopsGrowingKeepsWhatItHadAndTheFailureGoesToStandardError) {
  TestServer server("basic.json");
  ASSERT_FALSE(server.port().empty());
  struct Case {
    const char* how;
    int flags;
    const char* failure;
  };
  // With >> the document is held first, and the temporary file meets the
  // same limit.
  const Case cases[] = {
      {">", O_WRONLY, "Rendering rows failed: writing the result document failed: File too large"},
      {">>", O_WRONLY | O_APPEND,
       "Rendering rows failed: holding the result document in a temporary file failed: File too large"},
  };
  for (const Case& c : cases) {
    char path[] = "/tmp/program-test-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_EQ(write(fd, "an earlier line\n", 16), 16);
    close(fd);
    // 28 MB of document against a limit of 1 MiB.
    ProcessOutcome outcome =
        runProgramIntoFile({"tdsjson", "-host", "127.0.0.1", "-port", server.port(), "-user", "sa",
                            "-password", "x", "-query", "BULK mixed 100000"},
                           path, 1 << 20, c.flags);
    unlink(path);
    EXPECT_EQ(outcome.out, "an earlier line\n") << c.how;
    EXPECT_EQ(outcome.err.rfind(c.failure, 0), 0u) << c.how << ": " << outcome.err;
    EXPECT_EQ(outcome.exitStatus, 2) << c.how;
  }
}

// A >> file is shared by nature: another job may append between any two of
// our calls, so nothing is ever cut from it. A document the file refuses
// part of (held in memory, then appended in one write) leaves that part;
// the failure says so on standard error.
TEST(Program, AnAppendTheFileRefusesPartOfStaysAndIsReported) {
  TestServer server("basic.json");
  ASSERT_FALSE(server.port().empty());
  char path[] = "/tmp/program-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_EQ(write(fd, "an earlier line\n", 16), 16);
  close(fd);
  // About 2.8 MB of document, held in memory, against a limit of 1 MiB.
  ProcessOutcome outcome =
      runProgramIntoFile({"tdsjson", "-host", "127.0.0.1", "-port", server.port(), "-user", "sa", "-password",
                          "x", "-query", "BULK mixed 10000"},
                         path, 1 << 20, O_WRONLY | O_APPEND);
  unlink(path);
  EXPECT_EQ(outcome.out.size(), size_t{1} << 20);
  EXPECT_EQ(outcome.out.rfind("an earlier line\n[{", 0), 0u);
  EXPECT_EQ(outcome.err.rfind("Rendering rows failed: writing the result document failed: File too large\n", 0), 0u)
      << outcome.err;
  EXPECT_EQ(outcome.exitStatus, 2);
}

// The password is in the process's memory from the start, so no core file may
// be written at any point of the run: checked while the run waits on a server.
TEST(Program, RunsWithCoreDumpsOff) {
  const rlimit some{1 << 20, RLIM_INFINITY};
  if (setrlimit(RLIMIT_CORE, &some) != 0) GTEST_SKIP() << "cannot raise the core size limit here";
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    execl(TDSJSON_PROGRAM, "tdsjson", "-host", "127.0.0.1", "-port", port.c_str(), "-password", "secret-pw",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once it has connected, the program waits for the PRELOGIN answer.
  int connection = accept(listener, nullptr, nullptr);
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line, coreLine;
  while (std::getline(limits, line)) {
    if (line.rfind("Max core file size", 0) == 0) coreLine = line;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(connection);
  close(listener);
  std::istringstream fields(coreLine.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << coreLine;
  EXPECT_EQ(hard, "0") << coreLine;
}

TEST(Program, AnEmptyArgumentListRunsWithTheDefaults) {
  // Nothing to parse and no program path to show; the run goes on with the
  // defaults and ends like any other run, without a crash.
  ProcessOutcome outcome = runProgram({});
  EXPECT_EQ(outcome.exitStatus, 2);
  EXPECT_EQ(outcome.out.rfind("{\"error\":\"", 0), 0u) << outcome.out;
}

}  // namespace
