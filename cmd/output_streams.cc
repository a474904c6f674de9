#include "cmd/output_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "output/watched_output.h"

namespace cmd {

std::unique_ptr<output::DocumentSink> OutputStreams::openDocument(int) {
  return std::make_unique<output::DocumentSink>([this](std::string_view text) { return writeStdout(text); });
}

ClosedAtStart occupyClosedStandardDescriptors() {
  ClosedAtStart closed;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) closed.stdoutClosed = true;
    // open() takes the lowest free descriptor, which is this one: the lower
    // ones are open by now.
    ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
  return closed;
}

namespace {

// True when descriptors 1 and 2 lead to one file, pipe or terminal.
bool sameObject(int a, int b) {
  struct stat first {}, second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

StandardStreams::StandardStreams(ClosedAtStart closed)
    : stdoutClosed_(closed.stdoutClosed),
      holdWarnings_(!closed.stdoutClosed && sameObject(STDOUT_FILENO, STDERR_FILENO)) {}

sqlserver::Status StandardStreams::writeStdout(std::string_view text) {
  if (stdoutClosed_) return output::systemFailure(EBADF);
  return output::WatchedOutput(STDOUT_FILENO, wake_).write(text);
}

void StandardStreams::writeWarning(std::string_view line) {
  if (!holdWarnings_) return writeStderr(line);
  if (heldWarnings_.size() + line.size() > kHeldWarningBytes) {
    ++droppedWarnings_;
    return;
  }
  heldWarnings_.append(line);
}

void StandardStreams::releaseWarnings() {
  writeStderr(heldWarnings_);
  heldWarnings_.clear();
  if (droppedWarnings_ > 0) {
    writeStderr(std::to_string(droppedWarnings_) + " more warning lines were not kept\n");
    droppedWarnings_ = 0;
  }
}

// Standard error is where failures are reported; there is nowhere left to
// report its own.
void StandardStreams::writeStderr(std::string_view text) { static_cast<void>(writeAll(STDERR_FILENO, text)); }

std::unique_ptr<output::DocumentSink> StandardStreams::openDocument(int wake) {
  wake_ = wake;
  return std::make_unique<output::DocumentSink>(stdoutClosed_ ? -1 : STDOUT_FILENO, output::SinkLimits{}, wake);
}

}  // namespace cmd
