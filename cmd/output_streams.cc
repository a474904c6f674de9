#include "cmd/output_streams.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace cmd {
namespace {

bool waitUntilWritable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // A descriptor inherited in non-blocking mode (shared with a parent that
      // set it) refuses while the reader lags; wait for room instead of
      // dropping the rest of the line.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable(fd)) continue;
      return false;
    }
    // A descriptor that takes nothing would otherwise be retried forever.
    if (written == 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void StandardStreams::writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void StandardStreams::writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

}  // namespace cmd
