#include "cmd/output_streams.h"

#include <unistd.h>

namespace cmd {

std::unique_ptr<render::DocumentSink> OutputStreams::openDocument() {
  return std::make_unique<render::DocumentSink>([this](std::string_view text) { writeStdout(text); });
}

void StandardStreams::writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void StandardStreams::writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

std::unique_ptr<render::DocumentSink> StandardStreams::openDocument() {
  return std::make_unique<render::DocumentSink>(STDOUT_FILENO);
}

}  // namespace cmd
