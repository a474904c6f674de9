// Where the run writes: standard output and standard error.
#pragma once

#include <string_view>

namespace cmd {

// Each call is one complete write of the text, so a line is never
// interleaved with anything else.
class OutputStreams {
 public:
  virtual ~OutputStreams() = default;
  virtual void writeStdout(std::string_view text) = 0;
  virtual void writeStderr(std::string_view text) = 0;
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
  // Only a regular file that is written at its end can be cut back; what went
  // into a pipe or a terminal is out of reach.
  void markStdout() override;
  void restoreStdout() override;

 private:
  long long stdoutMark_ = -1;  // the file's size at the mark; -1: nothing to restore
};

// Writes all of text to fd, retrying short writes and interrupted calls, and
// waiting for room on a non-blocking descriptor.
// Returns false when the descriptor refuses; the caller decides whether that
// matters (the run's exit status does not depend on it).
bool writeAll(int fd, std::string_view text);

}  // namespace cmd
