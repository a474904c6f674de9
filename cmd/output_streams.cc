#include "cmd/output_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

void StandardStreams::markStdout() {
  stdoutMark_ = -1;
  struct stat file {};
  if (::fstat(STDOUT_FILENO, &file) != 0 || !S_ISREG(file.st_mode)) return;
  // Writes land at the end with O_APPEND (>>), or at the offset, which is the
  // end for > ; a descriptor positioned inside the file would overwrite
  // bytes that cutting back cannot bring back.
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  const off_t offset = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (flags < 0 || ((flags & O_APPEND) == 0 && offset != file.st_size)) return;
  stdoutMark_ = file.st_size;
}

void StandardStreams::restoreStdout() {
  if (stdoutMark_ < 0) return;
  if (::ftruncate(STDOUT_FILENO, stdoutMark_) == 0) ::lseek(STDOUT_FILENO, stdoutMark_, SEEK_SET);
  stdoutMark_ = -1;
}

}  // namespace cmd
