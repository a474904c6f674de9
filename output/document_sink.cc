#include "output/document_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>
#include <utility>

#include "output/output_file.h"
#include "output/watched_output.h"

namespace output {

namespace {

constexpr std::string_view kWriting = "writing the result document failed: ";
constexpr std::string_view kHolding = "holding the result document in a temporary file failed: ";
// A spilled document is copied into a pipe this much at a time: Linux's
// default ceiling for an unprivileged pipe (/proc/sys/fs/pipe-max-size).
constexpr int kWidePipeBytes = 1 << 20;

bool isPipe(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

DocumentSink::DocumentSink(int fd, SinkLimits limits, int wake) : fd_(fd), wake_(wake), limits_(limits) {
  mode_ = Mode::Hold;
  moveOutAt_ = limits_.holdInMemory;
  if (fd < 0) {
    fail(kWriting, systemFailure(EBADF));
  } else if (isNullDevice(fd)) {
    mode_ = Mode::Stream;
    moveOutAt_ = limits_.streamBuffer;
  } else if (appendsToFile(fd)) {
    appendHeld_ = true;
  } else if (isPipe(fd)) {
    watchReader_ = true;
  } else if (const auto length = restorableLength(fd)) {
    mode_ = Mode::Stream;
    cutBack_ = true;
    startLength_ = *length;
    moveOutAt_ = limits_.streamBuffer;
  }
}

DocumentSink::DocumentSink(std::function<sqlserver::Status(std::string_view)> deliver)
    : mode_(Mode::Deliver), deliver_(std::move(deliver)) {}

DocumentSink::~DocumentSink() {
  if (spillFd_ >= 0) ::close(spillFd_);
}

void DocumentSink::fail(std::string_view what, const sqlserver::Failure& cause) {
  status_ = sqlserver::fail(std::string(what) + cause.text, cause.kind);
  discard();
}

void DocumentSink::outOfMemory() {
  if (status_) fail({}, sqlserver::fail(std::string(kOutOfMemoryText), sqlserver::FailureKind::OutOfMemory));
}

// Hands the buffer to the writer thread, bound for the file or the temporary
// file, and goes on in the spare buffer, which the writer has finished with.
// A sink that has failed drops the text instead: it will not be delivered
// anyway.
char* DocumentSink::reserveAfterMove(size_t bytes) {
  if (buffer_.size() + bytes > moveOutAt_) makeRoom();
  char* at = buffer_.reserve(bytes);
  roomUpTo_ = std::min(moveOutAt_, buffer_.capacity());
  return at;
}

void DocumentSink::moveOut() {
  roomUpTo_ = 0;
  if (!status_ || done_) {
    buffer_.truncate(0);
    return;
  }
  const int target = mode_ == Mode::Stream ? fd_ : spillFd_;
  if (sqlserver::Status taken = writer_.submit(target, buffer_.view()); !taken) {
    return fail(mode_ == Mode::Stream ? kWriting : kHolding, taken.failure());
  }
  if (mode_ == Mode::Hold) spilledBytes_ += static_cast<off_t>(buffer_.size());
  std::swap(buffer_, spare_);
  buffer_.truncate(0);
  // Room for the whole next piece at once: a piece never grows in steps,
  // and memory that is not there fails here, between rows.
  buffer_.reserve(moveOutAt_);
}

// Waits until everything handed to the writer is written.
void DocumentSink::drain() {
  if (sqlserver::Status written = writer_.wait(); !written && status_) {
    fail(mode_ == Mode::Stream ? kWriting : kHolding, written.failure());
  }
}

void DocumentSink::makeRoom() {
  // Whatever is held can never reach a pipe whose reader has gone: the run
  // stops reading rows here, once per piece, instead of at its end.
  if (watchReader_ && status_ && readerGone(fd_)) return fail(kWriting, systemFailure(EPIPE));
  if (mode_ == Mode::Hold && !spillTried_) {
    spillTried_ = true;
    sqlserver::Result<int> spill = openUnlinkedTempFile();
    // Without a temporary file the text stays in memory, as much as there is.
    if (!spill) {
      moveOutAt_ = kNever;
      return;
    }
    spillFd_ = *spill;
    // Past the first move, smaller pieces keep the two buffers small; the
    // spare that takes over is made for one of them, not for the hold bound.
    moveOutAt_ = limits_.streamBuffer;
    moveOut();
    return;
  }
  moveOut();
}

// Held text goes out in one piece to a file in append mode; to anything else
// through the watched writer, so that a stop ends the copy even while the
// reader takes nothing.
void DocumentSink::deliverHeld() {
  if (spillFd_ >= 0) {
    moveOut();
    drain();
    if (!status_) return;
  }
  const std::string_view inMemory = buffer_.view();
  sqlserver::Status delivered;
  if (appendHeld_) {
    delivered = spillFd_ < 0 ? appendWhole(fd_, inMemory, &partial_)
                              : appendFileWhole(spillFd_, spilledBytes_, fd_, &partial_);
  } else {
    WatchedOutput out(fd_, wake_);
    if (spillFd_ < 0) {
      delivered = out.write(inMemory);
    } else {
      widenPipe(fd_, kWidePipeBytes);
      // The buffer serves as scratch space should the kernel not copy.
      delivered = out.copyFile(spillFd_, spilledBytes_, {buffer_.reserve(1 << 20), 1 << 20});
    }
  }
  if (!delivered) fail(kWriting, delivered.failure());
}

void DocumentSink::deliverRest() {
  switch (mode_) {
    case Mode::Deliver:
      if (sqlserver::Status delivered = deliver_(buffer_.view()); !delivered) fail(kWriting, delivered.failure());
      break;
    case Mode::Stream:
      moveOut();
      drain();
      break;
    case Mode::Hold:
      deliverHeld();
      break;
  }
}

sqlserver::Status DocumentSink::finish() {
  if (status_ && !done_) {
    // The last piece moved out, and the scratch space of a copy, take memory.
    try {
      deliverRest();
    } catch (const std::bad_alloc&) {
      outOfMemory();
    }
  }
  if (status_) done_ = true;
  return status_;
}

// A `>` file can be shared: `{ a & b & wait; } > f` gives both runs one
// open file, one offset. Cutting it back would take the other's text too,
// so it is cut back only while it ends where this run's own writes, all of
// them after the start, ended.
bool DocumentSink::holdsOnlyOurText() const {
  struct stat status {};
  const off_t end = startLength_ + static_cast<off_t>(writer_.written());
  return ::lseek(fd_, 0, SEEK_CUR) == end && ::fstat(fd_, &status) == 0 && status.st_size == end;
}

void DocumentSink::discard() {
  done_ = true;
  writer_.stop();
  // Also after finish(): a run stopped while its document went out takes
  // the document back from a file. A file that cannot be cut back stays as it
  // is: the run is already reporting a failure or ending by a stop.
  if (cutBack_ && holdsOnlyOurText()) static_cast<void>(restoreLength(fd_, startLength_));
  // Held text simply goes: the buffer is reused and the temporary file
  // vanishes with its descriptor.
  buffer_.truncate(0);
}

}  // namespace output
