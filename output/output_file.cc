#include "output/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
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

}  // namespace

sqlserver::Failure systemFailure(int error) { return sqlserver::fail(std::strerror(error)); }

sqlserver::Failure stopped() { return sqlserver::fail(std::strerror(ECANCELED), sqlserver::FailureKind::StopRequested); }

// A stop that was asked for stays readable on the wake descriptor.
bool woken(int wake) {
  if (wake < 0) return false;
  pollfd entry{wake, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

Status waitForRoom(int fd, int wake) {
  pollfd entries[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int ready = ::poll(entries, wake >= 0 ? 2 : 1, -1);
    if (ready > 0 && (entries[1].revents & POLLIN) != 0 && wake >= 0) return stopped();
    if (ready > 0) return Status::success();
    if (ready < 0 && errno != EINTR) return systemFailure(errno);
  }
}

Status afterRefusal(int fd, int wake) {
  if (errno == EINTR) return Status::success();
  if (errno == EAGAIN || errno == EWOULDBLOCK) return waitForRoom(fd, wake);
  return systemFailure(errno);
}

Status writeAll(int fd, std::string_view text, int wake, size_t* written) {
  while (!text.empty()) {
    if (woken(wake)) return stopped();
    ssize_t took = ::write(fd, text.data(), text.size());
    if (took < 0) {
      if (Status retry = afterRefusal(fd, wake); !retry) return retry;
      continue;
    }
    // A descriptor that takes nothing would otherwise be retried forever.
    if (took == 0) return systemFailure(EIO);
    text.remove_prefix(static_cast<size_t>(took));
    if (written != nullptr) *written += static_cast<size_t>(took);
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

bool readerGone(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return false;
  // A pipe without readers is an error condition to poll on the writing end.
  pollfd entry{fd, 0, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLERR) != 0;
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

Status appendWhole(int fd, std::string_view text, bool* partial) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      // The part the file took stays (see the header); a line feed ends it
      // when there is room for one byte more.
      if (written > 0 && text[written - 1] != '\n') {
        [[maybe_unused]] ssize_t ended = ::write(fd, "\n", 1);
      }
      if (partial != nullptr) *partial = written > 0;
      return systemFailure(error);
    }
    written += static_cast<size_t>(n);
  }
  return Status::success();
}

Status appendFileWhole(int from, off_t length, int to, bool* partial) {
  if (length == 0) return Status::success();
  const size_t size = static_cast<size_t>(length);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, from, 0);
  if (mapped == MAP_FAILED) return systemFailure(errno);
  // The mapping is read once, from start to end.
  ::madvise(mapped, size, MADV_SEQUENTIAL);
  Status written = appendWhole(to, {static_cast<const char*>(mapped), size}, partial);
  ::munmap(mapped, size);
  return written;
}

}  // namespace output
