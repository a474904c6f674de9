// Runs a program and reports the CPU time of each of its threads when that
// thread ends: the main thread apart from the writer thread, which a process's
// rusage cannot tell apart. The threads are traced only for their starts and
// ends (no system call is stopped), so the program runs at its own speed.
//
//   thread_cpu OUTPUT_FILE PROGRAM ARGS...
//
// Writes one line per thread to OUTPUT_FILE, "main" for the thread that
// started the program and the thread's own name for the others:
//   NAME USER_SECONDS SYSTEM_SECONDS
// and exits with the program's exit status.
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Name, user and system seconds from /proc/PID/task/TID/stat, read while the
// thread is stopped at its exit and its counts are final.
bool threadTimes(pid_t pid, pid_t tid, std::string& name, double& user, double& system) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return false;
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i < 14; ++i) rest >> field;
  long utime = 0, stime = 0;
  rest >> utime >> stime;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  user = utime / tick;
  system = stime / tick;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE PROGRAM ARGS...\n", argv[0]);
    return 2;
  }
  FILE* report = std::fopen(argv[1], "w");
  if (!report) {
    std::perror(argv[1]);
    return 2;
  }
  const pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);  // the SIGSTOP before exec
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  int exitCode = 0;
  for (;;) {
    const pid_t tid = waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;  // no traced thread left
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == child) exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int event = status >> 16;
    int deliver = 0;
    if (event == PTRACE_EVENT_EXIT) {
      std::string name;
      double user = 0, system = 0;
      if (threadTimes(child, tid, name, user, system))
        std::fprintf(report, "%s %.3f %.3f\n", tid == child ? "main" : name.c_str(), user, system);
    } else if (event == 0) {
      // A signal stop: pass the signal on, except the stops tracing itself causes.
      const int sig = WSTOPSIG(status);
      if (sig != SIGSTOP && sig != SIGTRAP) deliver = sig;
    }
    ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  std::fclose(report);
  return exitCode;
}
