#include "output/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace output {

using sqlserver::Result;
using sqlserver::Status;

namespace {

// A stop ended the operation; the text is the one ECANCELED has.
sqlserver::Failure stopped() {
  return sqlserver::fail(std::strerror(ECANCELED), sqlserver::FailureKind::StopRequested);
}

// A stop that was asked for stays readable on the wake descriptor.
bool woken(int wake) {
  if (wake < 0) return false;
  pollfd entry{wake, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// Waits until fd takes more, or a stop is asked for.
Status waitForRoom(int fd, int wake) {
  pollfd entries[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int ready = ::poll(entries, wake >= 0 ? 2 : 1, -1);
    if (ready > 0 && (entries[1].revents & POLLIN) != 0 && wake >= 0) return stopped();
    if (ready > 0) return Status::success();
    if (ready < 0 && errno != EINTR) return systemFailure(errno);
  }
}

// What a write to fd that refused (errno says why) comes to: success when it
// is to be tried again. A descriptor in non-blocking mode (our twin, or one
// inherited from a parent that set it) refuses while its reader lags; that is
// a reason to wait, not to stop.
Status afterRefusal(int fd, int wake) {
  if (errno == EINTR) return Status::success();
  if (errno == EAGAIN || errno == EWOULDBLOCK) return waitForRoom(fd, wake);
  return systemFailure(errno);
}

Result<int> openTempFileIn(const char* dir) {
  // O_EXCL keeps the file from ever being linked into the directory.
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without O_TMPFILE: a private name, removed before use.
  std::string path = std::string(dir) + "/tdsjson-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return systemFailure(errno);
  ::unlink(path.c_str());
  return fd;
}

Status copyThroughScratch(int from, off_t offset, off_t length, int to, std::span<char> scratch, int wake) {
  while (offset < length) {
    const size_t want = static_cast<size_t>(std::min<off_t>(length - offset, static_cast<off_t>(scratch.size())));
    ssize_t got = ::pread(from, scratch.data(), want, offset);
    if (got < 0 && errno == EINTR) continue;
    // A file shorter than the length it was given has lost text.
    if (got <= 0) return systemFailure(got < 0 ? errno : EIO);
    if (Status written = writeAll(to, {scratch.data(), static_cast<size_t>(got)}, wake); !written) return written;
    offset += got;
  }
  return Status::success();
}

}  // namespace

sqlserver::Failure systemFailure(int error) { return sqlserver::fail(std::strerror(error)); }

Status writeAll(int fd, std::string_view text, int wake) {
  while (!text.empty()) {
    if (woken(wake)) return stopped();
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (Status retry = afterRefusal(fd, wake); !retry) return retry;
      continue;
    }
    // A descriptor that takes nothing would otherwise be retried forever.
    if (written == 0) return systemFailure(EIO);
    text.remove_prefix(static_cast<size_t>(written));
  }
  return Status::success();
}

std::optional<off_t> restorableLength(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || (flags & O_APPEND) != 0) return std::nullopt;
  if (::lseek(fd, 0, SEEK_CUR) != status.st_size) return std::nullopt;
  // Cutting to the present length changes nothing, but fails where cutting
  // would later fail too (a descriptor without the right).
  if (::ftruncate(fd, status.st_size) != 0) return std::nullopt;
  return status.st_size;
}

Status restoreLength(int fd, off_t length) {
  // The offset moves back also when cutting fails.
  const Status cut = ::ftruncate(fd, length) == 0 ? Status::success() : Status(systemFailure(errno));
  if (::lseek(fd, length, SEEK_SET) != length) return systemFailure(errno);
  return cut;
}

bool appendsToFile(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) != 0;
}

bool isNullDevice(int fd) {
  struct stat output {}, null {};
  return ::fstat(fd, &output) == 0 && S_ISCHR(output.st_mode) && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && output.st_rdev == null.st_rdev;
}

Result<int> openNonBlockingTwin(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return systemFailure(errno);
  if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) return sqlserver::fail("not a pipe, FIFO or terminal");
  // Opening the descriptor's /proc entry makes a new open file description;
  // a pipe whose reader has gone refuses (ENXIO), and the caller writes to fd
  // itself, which then reports EPIPE.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int twin = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (twin < 0) return systemFailure(errno);
  return twin;
}

void widenPipe(int fd, int bytes) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  if (::fcntl(fd, F_GETPIPE_SZ) >= bytes) return;
  [[maybe_unused]] int ignored = ::fcntl(fd, F_SETPIPE_SZ, bytes);
}

Result<int> openUnlinkedTempFile() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') {
    if (Result<int> fd = openTempFileIn(dir); fd) return fd;
  }
  return openTempFileIn("/tmp");
}

Status copyFileTo(int from, off_t length, int to, std::span<char> scratch, int wake) {
  off_t offset = 0;
  while (offset < length) {
    if (woken(wake)) return stopped();
    const size_t want = static_cast<size_t>(std::min<off_t>(length - offset, off_t{1} << 30));
    ssize_t sent = ::sendfile(to, from, &offset, want);
    if (sent > 0) continue;
    if (sent == 0) return systemFailure(EIO);
    // Descriptors sendfile cannot serve take the plain way, from where it stopped.
    if (errno == EINVAL || errno == ENOSYS) return copyThroughScratch(from, offset, length, to, scratch, wake);
    if (Status retry = afterRefusal(to, wake); !retry) return retry;
  }
  return Status::success();
}

Status appendWhole(int fd, std::string_view text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      // A full disk or a size limit can take part of the text before it
      // refuses: that part is cut off again, when nothing was appended after
      // it (the file ends where our last write ended). Only a text of more
      // than one write could have another writer's line between its parts.
      struct stat status {};
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      if (written > 0 && end >= static_cast<off_t>(written) && ::fstat(fd, &status) == 0 && status.st_size == end) {
        [[maybe_unused]] int cut = ::ftruncate(fd, end - static_cast<off_t>(written));
      }
      return systemFailure(error);
    }
    written += static_cast<size_t>(n);
  }
  return Status::success();
}

Status appendFileWhole(int from, off_t length, int to) {
  if (length == 0) return Status::success();
  const size_t size = static_cast<size_t>(length);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, from, 0);
  if (mapped == MAP_FAILED) return systemFailure(errno);
  // The mapping is read once, from start to end.
  ::madvise(mapped, size, MADV_SEQUENTIAL);
  Status written = appendWhole(to, {static_cast<const char*>(mapped), size});
  ::munmap(mapped, size);
  return written;
}

}  // namespace output
