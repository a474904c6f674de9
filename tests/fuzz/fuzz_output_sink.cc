// The document sink against real descriptors, checked against a model: a
// sequence of reservations, ends, finish() and discard() leaves the output
// holding exactly what it held before plus the whole document (finished), or
// exactly what it held before (discarded, or finishing failed; a pipe keeps
// what finish() sent into it). The output is
// a regular file with earlier content (written at its end, or in append
// mode), a pipe, or /dev/null; small buffer and hold limits make the text
// move out, to the file or to a temporary file, after a few bytes; a file
// size limit makes writes fail part way, as a full disk does.
//
// Input: 1 byte of output kind, 2 bytes of limits, 1 byte of file size limit
// (0: none), 1 byte of earlier content length, then operation bytes.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "output/document_sink.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/no_address_reservation.h"

namespace {

// Keeps a pipe's writes from blocking: the document is read after the sink is done.
constexpr size_t kMaxDocument = 60 * 1024;

std::string directory;  // for the output file and the temporary files

enum class Output { FileAtEnd, FileAppend, Pipe, DevNull };

std::string readAll(int fd) {
  std::string out;
  char buffer[16384];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

std::string drainPipe(int fd) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

void setFileSizeLimit(rlim_t limit) {
  rlimit r{limit, RLIM_INFINITY};
  FUZZ_CHECK(::setrlimit(RLIMIT_FSIZE, &r) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz_output_sink.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fuzz::failCheck("no temporary directory");
  directory = pattern;
  ::setenv("TMPDIR", pattern, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A write past the file size limit fails with EFBIG instead of ending the
  // process, as in the tool. Set here, not at initialisation: libFuzzer puts
  // its own SIGXFSZ handler in place after that.
  static const bool xfszIgnored = ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  (void)xfszIgnored;
  fuzz::Input input(data, size);
  const auto output = static_cast<Output>(input.byte() % 4);
  output::SinkLimits limits;
  limits.streamBuffer = 1 + size_t{input.byte()} * 61;
  limits.holdInMemory = 1 + size_t{input.byte()} * 67;
  const uint8_t sizeLimit = input.byte();
  std::string earlier(input.byte(), 'e');
  for (size_t i = 0; i < earlier.size(); ++i) earlier[i] = static_cast<char>('A' + i % 26);

  int fd = -1, reader = -1;
  const std::string path = directory + "/out";
  switch (output) {
    case Output::FileAtEnd:
    case Output::FileAppend:
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | (output == Output::FileAppend ? O_APPEND : 0),
                  0600);
      FUZZ_CHECK(fd >= 0 && ::write(fd, earlier.data(), earlier.size()) == static_cast<ssize_t>(earlier.size()));
      break;
    case Output::Pipe: {
      int fds[2];
      FUZZ_CHECK(::pipe2(fds, O_CLOEXEC) == 0);
      reader = fds[0];
      fd = fds[1];
      ::fcntl(reader, F_SETFL, O_NONBLOCK);
      earlier.clear();
      break;
    }
    case Output::DevNull:
      fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      break;
  }
  if (sizeLimit != 0) setFileSizeLimit(earlier.size() + size_t{sizeLimit} * 97);

  std::string document;
  bool finished = false, discarded = false, leftPart = false;
  {
    output::DocumentSink sink(fd, limits);
    while (!input.rest().empty() && !discarded) {
      const uint8_t op = input.byte();
      if (op % 8 == 6 && !finished) {
        finished = sink.finish().ok();
        if (!finished) discarded = true;  // a failed finish leaves the output as discard() does
      } else if (op % 8 == 7) {
        sink.discard();
        discarded = true;
      } else if (!finished) {
        // Room for n bytes, of which m are written.
        const size_t n = size_t{input.byte()} * 8 + op % 8;
        const size_t m = std::min<size_t>(n, size_t{input.byte()} * 8);
        if (document.size() + m > kMaxDocument) break;
        char* at = sink.reserve(n);
        for (size_t i = 0; i < m; ++i) at[i] = static_cast<char>('a' + (document.size() + i) % 26);
        document.append(at, m);
        sink.setEnd(at + m);
      }
    }
    // As a run ends: the document goes out whole, or not at all.
    if (!finished && !discarded) {
      finished = sink.finish().ok();
      discarded = !finished;
    }
    if (finished) FUZZ_CHECK(sink.status().ok());
    leftPart = sink.leftPart();
  }
  if (sizeLimit != 0) setFileSizeLimit(RLIM_INFINITY);

  // A file written as it went is cut back even after its document went out;
  // what went into a pipe, or was appended whole to a file in append mode
  // (where others may have appended after it), stays there.
  const bool stays = output == Output::Pipe || output == Output::FileAppend;
  const bool kept = stays ? finished : finished && !discarded;
  const std::string expected = kept ? earlier + document : earlier;
  switch (output) {
    case Output::FileAppend:
      if (leftPart) {
        // The part of the document the file took stays, and a line feed
        // after it if that fitted (the document has none of its own):
        // nothing is cut from a file in append mode.
        FUZZ_CHECK(!finished);
        std::string text = readAll(fd);
        FUZZ_CHECK(text.size() > earlier.size() && text.compare(0, earlier.size(), earlier) == 0);
        text.erase(0, earlier.size());
        if (text.back() == '\n') text.pop_back();
        FUZZ_CHECK(!text.empty() && text.size() < document.size() && document.compare(0, text.size(), text) == 0);
        break;
      }
      [[fallthrough]];
    case Output::FileAtEnd:
      FUZZ_CHECK(readAll(fd) == expected);
      // The next write lands where the content ends.
      FUZZ_CHECK(output == Output::FileAppend || ::lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(expected.size()));
      break;
    case Output::Pipe:
      ::close(fd);
      fd = -1;
      FUZZ_CHECK(drainPipe(reader) == expected);
      break;
    case Output::DevNull:
      break;
  }
  if (fd >= 0) ::close(fd);
  if (reader >= 0) ::close(reader);
  return 0;
}
