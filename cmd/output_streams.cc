#include "cmd/output_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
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

void StandardStreams::markStdout() {
  stdoutMark_ = -1;
  struct stat file {};
  if (::fstat(STDOUT_FILENO, &file) != 0 || !S_ISREG(file.st_mode)) return;
  // Writes land at the end with O_APPEND (>>), or at the offset, which is the
  // end for > ; a descriptor positioned inside the file would overwrite
  // bytes that cutting back cannot bring back.
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  const off_t offset = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (flags < 0 || ((flags & O_APPEND) == 0 && offset != file.st_size)) return;
  stdoutMark_ = file.st_size;
}

void StandardStreams::restoreStdout() {
  if (stdoutMark_ < 0) return;
  if (::ftruncate(STDOUT_FILENO, stdoutMark_) == 0) ::lseek(STDOUT_FILENO, stdoutMark_, SEEK_SET);
  stdoutMark_ = -1;
}

}  // namespace cmd
