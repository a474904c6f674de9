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
};

// The process's file descriptors 1 and 2.
class StandardStreams : public OutputStreams {
 public:
  void writeStdout(std::string_view text) override;
  void writeStderr(std::string_view text) override;
};

// Writes all of text to fd, retrying short writes and interrupted calls, and
// waiting for room on a non-blocking descriptor.
// Returns false when the descriptor refuses; the caller decides whether that
// matters (the run's exit status does not depend on it).
bool writeAll(int fd, std::string_view text);

}  // namespace cmd
