// The result document on its way to standard output, in bounded memory: whole
// or, after a failure, not at all, but for a stop while a pipe is being filled
// (below).
//
// The renderer writes the document here as it goes. Until the run commits
// (cmd/run.cc), what the reader of the output sees must be able to become
// "nothing of this run" again (the run then writes its error object, or ends
// by a stop). How far that can be kept depends on where the output goes:
//
//  - a regular file opened for this run (`> out.json`): the text is written
//    as it is rendered, through two fixed buffers, in large writes on a
//    thread of its own (one buffer fills while the other is copied into the
//    kernel; without a thread, on the caller's). discard() cuts the file
//    back to the length it had when the sink was made and leaves the offset
//    there, but only while the file ends where this run's own writes ended:
//    a file that another process writes too (one `>` shared by two jobs)
//    keeps what it holds;
//  - /dev/null: written as it is rendered; there is nothing to take back;
//  - a file in append mode (`>> log.json`), which other processes may append
//    to meanwhile: the text is held and appended by finish() with as few
//    writes as the kernel allows (one up to about 2 GiB), so that nothing
//    another writer appends lands inside the document, and nothing is ever
//    cut back;
//  - anything else (a pipe, a terminal, a socket): the text is held and
//    copied out by finish() through the watched writer (watched_output.h).
//    A stop (a readable wake descriptor) ends the copy at once, even while
//    the reader takes nothing; the reader then has part of the document. A
//    pipe whose reader has gone fails the sink as soon as the next piece of
//    text is made room for, not at the end.
//
// Held text stays in memory up to a bound and beyond it moves to an unlinked
// temporary file. Should no temporary file be possible, memory keeps growing
// instead.
//
// Memory is therefore the buffers (a few MiB each, one of them up to the hold
// bound) plus what one value needs while it is escaped, whatever the size of
// the document. Every failure to deliver the document (a full disk, a reader
// that went away, a closed standard output) is reported by finish().
//
// Memory running out, the one exception in output/ and render/: the text's
// store throws std::bad_alloc from reserve() and append() (and so from the
// writers in render/ that call them), because checking every reservation
// would cost every value. It never leaves them: Rowcast catches it around everything it writes,
// RowProgram::readRow around the rows it writes from inside the response
// reader (recording it here with outOfMemory()), and finish() around what it
// writes; each turns it into a failure of kind OutOfMemory. Every other
// failure here is a value too: status() and finish() report a Status.
//
//   DocumentSink sink(STDOUT_FILENO);
//   char* at = sink.reserve(64);   // room for 64 bytes
//   sink.setEnd(writeSomething(at));
//   if (complete) sink.finish(); else sink.discard();
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "output/background_writer.h"
#include "output/document_buffer.h"
#include "sqlserver/base/result.h"

namespace output {

// The failure text when memory runs out while the document is held.
inline constexpr std::string_view kOutOfMemoryText = "out of memory while holding the result document";

struct SinkLimits {
  // Buffer between the renderer and a file it writes to as it goes: large
  // writes, but little memory. One huge page's worth: 1,000,000 rows to a
  // file took about a fifth longer with 4 MiB pieces, and with 1 MiB ones,
  // in every round measured (bench/README.md).
  size_t streamBuffer = size_t{2} << 20;
  // What is held in memory before the text moves to a temporary file.
  size_t holdInMemory = size_t{16} << 20;
};

class DocumentSink {
 public:
  // The document for the descriptor fd (which the sink neither owns nor
  // closes; -1 when there is none, and every delivery fails). A readable
  // `wake` descriptor ends the copy of held text.
  explicit DocumentSink(int fd, SinkLimits limits = {}, int wake = -1);
  // Held in memory whole and handed to `deliver` in one piece by finish(),
  // which fails as `deliver` does.
  explicit DocumentSink(std::function<sqlserver::Status(std::string_view)> deliver);
  ~DocumentSink();
  DocumentSink(const DocumentSink&) = delete;
  DocumentSink& operator=(const DocumentSink&) = delete;

  // Room for `bytes` more bytes of text; what is before it may move out of
  // memory first. Throws std::bad_alloc only when text must stay in memory
  // and there is none left (see the top of this file).
  char* reserve(size_t bytes) {
    if (buffer_.size() + bytes > roomUpTo_) [[unlikely]]
      return reserveAfterMove(bytes);
    return buffer_.end();
  }
  // Ends the text at `end`, a position inside the room last reserved.
  void setEnd(const char* end) { buffer_.setEnd(end); }
  void append(std::string_view text) {
    char* at = reserve(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    setEnd(at + text.size());
  }

  // Fails once the text could not be kept (a write to the file or to the
  // temporary file failed, or memory ran out); from then on the text is
  // dropped and finish() fails the same way.
  const sqlserver::Status& status() const { return status_; }

  // For a writer that caught std::bad_alloc from reserve() or append(): the
  // text can no longer be kept, and status() fails with kind OutOfMemory.
  void outOfMemory();

  // Delivers the rest of the document. Fails, with the output as discard()
  // leaves it, when the text could not be kept or delivered, or when a stop
  // ended the copy (of kind StopRequested) or memory ran out (OutOfMemory).
  sqlserver::Status finish();

  // Makes the output as it was before the sink was made, as far as it can be:
  // cuts a file written as it went back to its old length (also after
  // finish(), and again on every call, so that it also takes back what was
  // written after an earlier call) and drops what is held. What went into a
  // pipe or was appended stays.
  void discard();

  // True when the text goes straight to its file as it is written.
  bool streaming() const { return mode_ == Mode::Stream; }
  // True once held text has moved to a temporary file.
  bool spilled() const { return spillFd_ >= 0; }
  // True when a failed finish() left part of the document in a file in
  // append mode (a full disk, a size limit), ended by a line feed if one
  // fitted; nothing is cut from such a file.
  bool leftPart() const { return partial_; }

 private:
  enum class Mode { Stream, Hold, Deliver };

  // Moves the text out of memory: the first time a held document passes
  // the limit, into a temporary file made for it.
  void makeRoom();
  // reserve() past roomUpTo_: the text moved out first when it passes
  // moveOutAt_, the buffer grown, and roomUpTo_ set anew.
  char* reserveAfterMove(size_t bytes);
  void moveOut();
  void drain();
  // The text cannot be kept: status() fails with `what` and the cause's text,
  // of the cause's kind.
  void fail(std::string_view what, const sqlserver::Failure& cause);
  void deliverHeld();
  void deliverRest();
  bool holdsOnlyOurText() const;

  Mode mode_;
  int fd_ = -1;
  int wake_ = -1;
  bool cutBack_ = false;     // Stream: discard() cuts the file back
  bool appendHeld_ = false;  // Hold: the file is in append mode
  bool watchReader_ = false;  // Hold: a pipe, whose reader may go away
  bool partial_ = false;      // an append left part of the document
  off_t startLength_ = 0;
  SinkLimits limits_;
  std::function<sqlserver::Status(std::string_view)> deliver_;
  DocumentBuffer buffer_;
  DocumentBuffer spare_;  // written out by writer_ while buffer_ fills
  BackgroundWriter writer_;
  // Buffer size past which the text moves out; "never" is far enough below
  // SIZE_MAX that adding a reservation cannot wrap.
  static constexpr size_t kNever = SIZE_MAX / 4;
  size_t moveOutAt_ = kNever;
  // A size up to which reserve() needs neither a move nor a larger buffer:
  // at most moveOutAt_ and the buffer's capacity, so that a row costs one
  // test. Only reserveAfterMove raises it; whatever may shrink the buffer
  // (the swap in moveOut) sets it to 0.
  size_t roomUpTo_ = 0;
  int spillFd_ = -1;
  off_t spilledBytes_ = 0;
  bool spillTried_ = false;
  bool done_ = false;  // finished or discarded: nothing more goes out
  sqlserver::Status status_;
};

}  // namespace output
