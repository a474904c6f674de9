#include "render/document_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "render/output_file.h"

namespace render {

DocumentSink::DocumentSink(int fd, SinkLimits limits) : fd_(fd), limits_(limits) {
  if (const auto length = restorableLength(fd)) {
    mode_ = Mode::Stream;
    startLength_ = *length;
    moveOutAt_ = limits_.streamBuffer;
  } else {
    mode_ = Mode::Hold;
    moveOutAt_ = limits_.holdInMemory;
  }
}

DocumentSink::DocumentSink(std::function<void(std::string_view)> deliver)
    : mode_(Mode::Deliver), deliver_(std::move(deliver)) {}

DocumentSink::~DocumentSink() {
  if (spillFd_ >= 0) ::close(spillFd_);
}

void DocumentSink::fail(int error) {
  failure_ = std::string(mode_ == Mode::Stream ? "writing the result document failed: "
                                               : "holding the result document in a temporary file failed: ") +
             std::strerror(error);
  discard();
}

// Hands the buffer to the writer thread, bound for the file or the temporary
// file, and goes on in the spare buffer, which the writer has finished with.
// A sink that has failed drops the text instead: it will not be delivered
// anyway.
void DocumentSink::moveOut() {
  if (failure_ || done_) {
    buffer_.truncate(0);
    return;
  }
  const int target = mode_ == Mode::Stream ? fd_ : spillFd_;
  if (int error = writer_.submit(target, buffer_.view())) return fail(error);
  if (mode_ == Mode::Hold) spilledBytes_ += static_cast<off_t>(buffer_.size());
  std::swap(buffer_, spare_);
  buffer_.truncate(0);
  // The whole piece at once, while nothing is written yet: its pages can be
  // huge pages from the first touch instead of thousands of small ones.
  buffer_.reserve(moveOutAt_);
}

// Waits until everything handed to the writer is written.
void DocumentSink::drain() {
  if (int error = writer_.wait(); error != 0 && !failure_) fail(error);
}

void DocumentSink::makeRoom(size_t) {
  if (mode_ == Mode::Hold && !spillTried_) {
    spillTried_ = true;
    spillFd_ = openUnlinkedTempFile();
    // Without a temporary file the text stays in memory, as much as there is.
    if (spillFd_ < 0) {
      moveOutAt_ = kNever;
      return;
    }
    // Past the first move, smaller pieces keep the two buffers small.
    moveOut();
    moveOutAt_ = limits_.streamBuffer;
    return;
  }
  moveOut();
}

sqlserver::Status DocumentSink::finish() {
  if (!failure_ && !done_) {
    switch (mode_) {
      case Mode::Deliver:
        deliver_(buffer_.view());
        break;
      case Mode::Stream:
        moveOut();
        drain();
        break;
      case Mode::Hold:
        if (spillFd_ < 0) {
          // All in memory: one write, as the text of a small document always was.
          writeAll(fd_, buffer_.view());
        } else {
          moveOut();
          drain();
          // The buffer serves as scratch space should the kernel not copy.
          if (!failure_) copyFileTo(spillFd_, spilledBytes_, fd_, {buffer_.reserve(1 << 20), 1 << 20});
        }
        break;
    }
  }
  if (failure_) return sqlserver::fail(*failure_);
  done_ = true;
  return sqlserver::Status::success();
}

void DocumentSink::discard() {
  if (discarded_) return;
  discarded_ = done_ = true;
  writer_.stop();
  // Also after finish(): a run stopped while its document went out takes
  // the document back from a file.
  if (mode_ == Mode::Stream) restoreLength(fd_, startLength_);
  // Held text simply goes: the buffer is reused and the temporary file
  // vanishes with its descriptor.
  buffer_.truncate(0);
}

}  // namespace render
