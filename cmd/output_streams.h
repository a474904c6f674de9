// Where the run writes: standard output and standard error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "output/document_sink.h"
#include "output/output_file.h"
#include "sqlserver/base/result.h"

namespace cmd {

// Each write call is one complete write of the text, so a line is never
// interleaved with anything else.
class OutputStreams {
 public:
  virtual ~OutputStreams() = default;
  // Fails, with the system's reason ("Broken pipe"), unless the text was
  // written whole.
  virtual sqlserver::Status writeStdout(std::string_view text) = 0;
  virtual void writeStderr(std::string_view text) = 0;
  // A warning line of the client's, line feed included. Here it goes to
  // standard error at once.
  virtual void writeWarning(std::string_view line) { writeStderr(line); }
  // Writes the warning lines held back so far, if any.
  virtual void releaseWarnings() {}
  // Where the result document goes; `wake` is the stop's wake descriptor.
  // This one holds it in memory and hands it to writeStdout in one piece.
  virtual std::unique_ptr<output::DocumentSink> openDocument(int wake);
};

// Which of the standard descriptors 0, 1 and 2 were closed when the program
// started.
struct ClosedAtStart {
  bool stdoutClosed = false;
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Must run
// before the program makes any descriptor of its own: one made while 1 is
// closed would become standard output, and the document would go into it.
ClosedAtStart occupyClosedStandardDescriptors();

// The process's file descriptors 1 and 2.
//
// Every write to standard output goes through the watched writer
// (output/watched_output.h), so a stop ends it however long the reader
// takes. When standard error is standard output's own file (`> out.json
// 2>&1`), a warning line written while the document streams into that file
// would land inside the document; warning lines are then held back until
// releaseWarnings(), after the document (up to kHeldWarningBytes of them;
// a server could send any number, and later ones are counted, not kept).
class StandardStreams : public OutputStreams {
 public:
  static constexpr size_t kHeldWarningBytes = size_t{1} << 20;

  // A standard output that was closed at the start takes nothing: every write
  // to it fails as one to a closed descriptor does (EBADF).
  explicit StandardStreams(ClosedAtStart closed = {});
  sqlserver::Status writeStdout(std::string_view text) override;
  void writeStderr(std::string_view text) override;
  void writeWarning(std::string_view line) override;
  void releaseWarnings() override;
  // Written as it is rendered into a file only this run writes, else held
  // (and moved to a temporary file when large) until it is complete; see
  // output/document_sink.h. From here on, writes to standard output watch
  // `wake` too.
  std::unique_ptr<output::DocumentSink> openDocument(int wake) override;

 private:
  bool stdoutClosed_;
  bool holdWarnings_;
  int wake_ = -1;
  std::string heldWarnings_;
  size_t droppedWarnings_ = 0;
};

// Fails when the descriptor refuses; the caller decides whether that matters.
using output::writeAll;

}  // namespace cmd
