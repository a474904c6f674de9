#include "render/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace render {
namespace {

bool waitUntilWritable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// A descriptor inherited in non-blocking mode (shared with a parent that set
// it) refuses while its reader lags; that is a reason to wait, not to stop.
bool mustWait(int fd) { return (errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable(fd); }

int openTempFileIn(const char* dir) {
  // O_EXCL keeps the file from ever being linked into the directory.
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without O_TMPFILE: a private name, removed before use.
  std::string path = std::string(dir) + "/tdsjson-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

bool copyThroughScratch(int from, off_t offset, off_t length, int to, std::span<char> scratch) {
  while (offset < length) {
    const size_t want = static_cast<size_t>(std::min<off_t>(length - offset, static_cast<off_t>(scratch.size())));
    ssize_t got = ::pread(from, scratch.data(), want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (!writeAll(to, {scratch.data(), static_cast<size_t>(got)})) return false;
    offset += got;
  }
  return true;
}

}  // namespace

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR || mustWait(fd)) continue;
      return false;
    }
    // A descriptor that takes nothing would otherwise be retried forever.
    if (written == 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

std::optional<off_t> restorableLength(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return std::nullopt;
  if ((flags & O_APPEND) == 0 && ::lseek(fd, 0, SEEK_CUR) != status.st_size) return std::nullopt;
  // Cutting to the present length changes nothing, but fails where cutting
  // would later fail too (an append-only file, a descriptor without the right).
  if (::ftruncate(fd, status.st_size) != 0) return std::nullopt;
  return status.st_size;
}

bool restoreLength(int fd, off_t length) {
  const bool cut = ::ftruncate(fd, length) == 0;
  return ::lseek(fd, length, SEEK_SET) == length && cut;
}

int openUnlinkedTempFile() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') {
    if (int fd = openTempFileIn(dir); fd >= 0) return fd;
  }
  return openTempFileIn("/tmp");
}

bool copyFileTo(int from, off_t length, int to, std::span<char> scratch) {
  off_t offset = 0;
  while (offset < length) {
    const size_t want = static_cast<size_t>(std::min<off_t>(length - offset, off_t{1} << 30));
    ssize_t sent = ::sendfile(to, from, &offset, want);
    if (sent > 0) continue;
    if (sent < 0 && (errno == EINTR || mustWait(to))) continue;
    // Descriptors sendfile cannot serve take the plain way, from where it stopped.
    if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) return copyThroughScratch(from, offset, length, to, scratch);
    return false;
  }
  return true;
}

}  // namespace render
