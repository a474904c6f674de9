// Where the run writes: standard output and standard error.
#pragma once

#include <memory>
#include <string_view>

#include "render/document_sink.h"
#include "render/output_file.h"

namespace cmd {

// Each write call is one complete write of the text, so a line is never
// interleaved with anything else.
class OutputStreams {
 public:
  virtual ~OutputStreams() = default;
  virtual void writeStdout(std::string_view text) = 0;
  virtual void writeStderr(std::string_view text) = 0;
  // Where the result document goes. This one holds it in memory and hands it
  // to writeStdout in one piece.
  virtual std::unique_ptr<render::DocumentSink> openDocument();
  // Remembers where standard output ends now; restoreStdout() takes back
  // what was written after that, where the output allows it.
  virtual void markStdout() {}
  virtual void restoreStdout() {}
};

// The process's file descriptors 1 and 2.
class StandardStreams : public OutputStreams {
 public:
  void writeStdout(std::string_view text) override;
  void writeStderr(std::string_view text) override;
  // Written as it is rendered into a file standard output names, else held
  // (and moved to a temporary file when large) until it is complete.
  std::unique_ptr<render::DocumentSink> openDocument() override;
  // Only a regular file that is written at its end can be cut back; what went
  // into a pipe or a terminal is out of reach.
  void markStdout() override;
  void restoreStdout() override;

 private:
  long long stdoutMark_ = -1;  // the file's size at the mark; -1: nothing to restore
};

// Returns false when the descriptor refuses; the caller decides whether that
// matters (the run's exit status does not depend on it).
using render::writeAll;

}  // namespace cmd
