#include "output/watched_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "output/output_file.h"

namespace output {

using sqlserver::Status;

namespace {

// The most written at once to an object that is waited on with poll: poll
// says only that there is some room, so a write of more than the room blocks
// for as long as the reader takes, and a stop that comes between the wait and
// the call would then not end it. A terminal reports room whenever its
// buffer is not full (a pseudo-terminal's holds only 8 KiB), and a piece no
// larger than its smallest buffer always goes in at once; anything else
// polled takes a pipe's atomic size, so that a device is not slowed down.
constexpr size_t kTerminalPiece = 256;
constexpr size_t kPolledPiece = 4096;
// A copy into a pipe passes this much per call at most.
constexpr off_t kCopyStep = off_t{1} << 30;

// Opening the descriptor's /proc entry makes a new open file description on
// the same pipe; a pipe whose reader has gone refuses (ENXIO), and the caller
// writes to fd itself, which then reports EPIPE.
int openTwin(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

WatchedOutput::WatchedOutput(int fd, int wake) : fd_(fd), wake_(wake), polledPiece_(kPolledPiece) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return;
  regularFile_ = S_ISREG(status.st_mode);
  if (S_ISCHR(status.st_mode) && ::isatty(fd)) polledPiece_ = kTerminalPiece;
  if (S_ISSOCK(status.st_mode)) {
    way_ = Way::Socket;
  } else if (S_ISFIFO(status.st_mode)) {
    twin_ = openTwin(fd);
    if (twin_ >= 0) way_ = Way::Twin;
  }
}

WatchedOutput::~WatchedOutput() {
  if (twin_ >= 0) ::close(twin_);
}

// Writes a part of text, as much as the object takes at once, and drops it
// from text; success with nothing taken means "try again".
Status WatchedOutput::writePiece(std::string_view& text) {
  if (woken(wake_)) return stopped();
  ssize_t took = -1;
  switch (way_) {
    case Way::Twin:
      took = ::write(twin_, text.data(), text.size());
      break;
    case Way::Socket:
      took = ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      break;
    case Way::Polled: {
      if (Status room = waitForRoom(fd_, wake_); !room) return room;
      const size_t piece = regularFile_ ? text.size() : std::min(text.size(), polledPiece_);
      took = ::write(fd_, text.data(), piece);
      break;
    }
  }
  if (took < 0) return afterRefusal(way_ == Way::Twin ? twin_ : fd_, wake_);
  // An object that takes nothing would otherwise be retried forever.
  if (took == 0) return systemFailure(EIO);
  text.remove_prefix(static_cast<size_t>(took));
  return Status::success();
}

Status WatchedOutput::write(std::string_view text) {
  while (!text.empty()) {
    if (Status written = writePiece(text); !written) return written;
  }
  return Status::success();
}

Status WatchedOutput::copyFile(int from, off_t length, std::span<char> scratch) {
  off_t offset = 0;
  // Into a pipe inside the kernel; sendfile waits on the twin's own flags,
  // so it never blocks.
  while (way_ == Way::Twin && offset < length) {
    if (woken(wake_)) return stopped();
    ssize_t sent = ::sendfile(twin_, from, &offset, static_cast<size_t>(std::min(length - offset, kCopyStep)));
    if (sent > 0) continue;
    if (sent == 0) return systemFailure(EIO);
    // A pipe sendfile cannot serve takes the plain way, from where it stopped.
    if (errno == EINVAL || errno == ENOSYS) break;
    if (Status retry = afterRefusal(twin_, wake_); !retry) return retry;
  }
  while (offset < length) {
    const size_t want = static_cast<size_t>(std::min<off_t>(length - offset, static_cast<off_t>(scratch.size())));
    ssize_t got = ::pread(from, scratch.data(), want, offset);
    if (got < 0 && errno == EINTR) continue;
    // A file shorter than the length it was given has lost text.
    if (got <= 0) return systemFailure(got < 0 ? errno : EIO);
    if (Status written = write({scratch.data(), static_cast<size_t>(got)}); !written) return written;
    offset += got;
  }
  return Status::success();
}

}  // namespace output
