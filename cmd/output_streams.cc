#include "cmd/output_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

sqlserver::Status StandardStreams::writeStdout(std::string_view text) {
  if (stdoutClosed_) return output::systemFailure(EBADF);
  return writeAll(STDOUT_FILENO, text);
}

// Standard error is where failures are reported; there is nowhere left to
// report its own.
void StandardStreams::writeStderr(std::string_view text) { static_cast<void>(writeAll(STDERR_FILENO, text)); }

std::unique_ptr<output::DocumentSink> StandardStreams::openDocument(int wake) {
  return std::make_unique<output::DocumentSink>(stdoutClosed_ ? -1 : STDOUT_FILENO, output::SinkLimits{}, wake);
}

}  // namespace cmd
