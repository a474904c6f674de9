#include "cmd/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace cmd {
namespace {

// The signals whose default action ends the process, less SIGKILL, the ones
// the program's own faults raise, and the two ignored signals that report
// a failed write (SIGPIPE, SIGXFSZ); the real-time signals are added in
// stopSignals().
constexpr int kNamedStopSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                                     SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR};

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kNamedStopSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

// Shared with the handler, so plain sig_atomic_t and descriptors only.
volatile sig_atomic_t gArmed = 0;
volatile sig_atomic_t gRequested = 0;
int gWakeRead = -1;
int gWakeWrite = -1;

void restoreDefaultAndRaise(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

// Async-signal-safe: stores, write(), sigaction(), sigprocmask(), raise().
// The handler itself blocks every stop signal, so two of them never race
// here.
void onStopSignal(int sig) {
  if (!gArmed) {
    restoreDefaultAndRaise(sig);
    return;
  }
  const int saved = errno;
  if (gRequested == 0) gRequested = sig;
  // One byte is enough: the pipe stays readable, so a read that starts after
  // this moment sees it too. A full pipe already holds a byte.
  [[maybe_unused]] ssize_t n = write(gWakeWrite, "!", 1);
  errno = saved;
}

bool ignoredAtStart(int sig) {
  struct sigaction current {};
  return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

StopSignals& StopSignals::install() {
  static StopSignals instance = [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      gWakeRead = fds[0];
      gWakeWrite = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // No SA_RESTART: a blocking call returns EINTR and looks at the pipe.
    action.sa_flags = 0;
    action.sa_mask = stopSignals();
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&action.sa_mask, sig) == 1 && !ignoredAtStart(sig)) sigaction(sig, &action, nullptr);
    }
    return StopSignals();
  }();
  return instance;
}

int StopSignals::wakeDescriptor() const { return gWakeRead; }

void StopSignals::arm() {
  // Without a pipe no read could be woken: keep ending at once.
  if (gWakeWrite >= 0) gArmed = 1;
}

void StopSignals::disarm() { gArmed = 0; }

int StopSignals::requested() const { return gRequested; }

void StopSignals::holdBack() {
  const sigset_t set = stopSignals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals::endBySignal(int sig) {
  restoreDefaultAndRaise(sig);
  // Only reached if the signal's default action does not end the process.
  _exit(128 + sig);
}

}  // namespace cmd
