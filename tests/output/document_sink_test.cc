// The result document on its way out: streamed into a file that can be cut
// back and into /dev/null, held (and past a bound moved to a temporary file)
// for anything else; whole after finish(), every failed delivery reported,
// a copy to a stalled reader ended by a stop, and the output as it was after
// discard().
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "output/document_sink.h"
#include "output/output_file.h"
#include "tests/support/address_space.h"

namespace output {
namespace {

// Small limits, so a few hundred KiB exercise every path.
constexpr SinkLimits kSmall{64 * 1024, 128 * 1024};

// A document that tells where each piece belongs, written the way the
// renderer writes: reservations much larger than what each takes.
std::string writeDocument(DocumentSink& sink, size_t bytes) {
  std::string expected;
  for (size_t i = 0; expected.size() < bytes; ++i) {
    const std::string piece = "{\"row\":" + std::to_string(i) + "} , ";
    char* at = sink.reserve(piece.size() + 400);
    piece.copy(at, piece.size());
    sink.setEnd(at + piece.size());
    expected += piece;
  }
  sink.append("]\n");
  return expected + "]\n";
}

std::string readFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY);
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/sink-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name, const std::string& content) const {
    const std::string path = path_ + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_TRUE(writeAll(fd, content).ok());
    close(fd);
    return path;
  }

 private:
  std::string path_;
};

enum class Open { Write, Append, ReadWriteAtStart };

int openAs(const std::string& path, Open how) {
  switch (how) {
    case Open::Write:
      return open(path.c_str(), O_WRONLY | O_TRUNC);
    case Open::Append:
      return open(path.c_str(), O_WRONLY | O_APPEND);
    case Open::ReadWriteAtStart:
      return open(path.c_str(), O_RDWR);
  }
  return -1;
}

struct FileCase {
  const char* what;
  Open how;
  std::string before;
  bool streams;
};

const FileCase kFileCases[] = {
    {"> out.json", Open::Write, "", true},
    // Others may append too: held, never cut back.
    {">> log.json", Open::Append, "an earlier line\n", false},
    {">> an empty file", Open::Append, "", false},
    // Writes would overwrite bytes that cutting the file back cannot restore.
    {"1<> a file with bytes", Open::ReadWriteAtStart, "some earlier text\n", false},
};

TEST(DocumentSink, AFileGetsTheWholeDocumentAfterWhatItHad) {
  TempDir dir;
  for (const FileCase& c : kFileCases) {
    const std::string path = dir.file("out", c.before);
    int fd = openAs(path, c.how);
    std::string expected;
    {
      DocumentSink sink(fd, kSmall);
      EXPECT_EQ(sink.streaming(), c.streams) << c.what;
      expected = writeDocument(sink, 1 << 20);
      // Streaming shows in the file before the end; holding does not.
      struct stat status {};
      fstat(fd, &status);
      EXPECT_EQ(static_cast<size_t>(status.st_size) > c.before.size() + (1 << 19), c.streams) << c.what;
      ASSERT_TRUE(sink.finish().ok()) << c.what;
    }
    close(fd);
    if (c.how == Open::ReadWriteAtStart) {
      EXPECT_TRUE(readFile(path) == expected) << c.what;  // overwrote everything it had
    } else {
      EXPECT_TRUE(readFile(path) == c.before + expected) << c.what;
    }
  }
}

TEST(DocumentSink, AFailedRunLeavesTheFileAsItWasPlusTheErrorLine) {
  TempDir dir;
  const std::string error = "{\"error\":\"Read rows failed: x\"}\n";
  for (const FileCase& c : kFileCases) {
    const std::string path = dir.file("out", c.before);
    int fd = openAs(path, c.how);
    {
      DocumentSink sink(fd, kSmall);
      writeDocument(sink, 1 << 20);
      sink.discard();
      sink.discard();  // twice changes nothing
      // The run then writes its error object where the document began.
      ASSERT_TRUE(writeAll(fd, error).ok());
    }
    close(fd);
    std::string expected = c.before + error;
    if (c.how == Open::ReadWriteAtStart) expected = error + c.before.substr(std::min(error.size(), c.before.size()));
    EXPECT_EQ(readFile(path), expected) << c.what;
  }
}

std::string drainPipe(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(DocumentSink, APipeGetsNothingUntilTheDocumentIsWhole) {
  struct Case {
    const char* what;
    size_t bytes;
    bool nonBlocking;
    bool spills;
  };
  const Case cases[] = {
      {"held in memory", 100 * 1024, false, false},
      {"moved to a temporary file", 1 << 20, false, true},
      {"moved, non-blocking pipe", 1 << 20, true, true},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    if (c.nonBlocking) fcntl(fds[1], F_SETFL, O_NONBLOCK);
    DocumentSink sink(fds[1], kSmall);
    EXPECT_FALSE(sink.streaming()) << c.what;
    const std::string expected = writeDocument(sink, c.bytes);
    EXPECT_EQ(sink.spilled(), c.spills) << c.what;
    char probe;
    EXPECT_EQ(read(fds[0], &probe, 1), -1) << c.what;  // nothing yet
    fcntl(fds[0], F_SETFL, 0);
    std::string received;
    std::thread reader([&] { received = drainPipe(fds[0]); });
    EXPECT_TRUE(sink.finish().ok()) << c.what;
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(received == expected) << c.what << ": " << received.size() << " of " << expected.size();
  }
}

TEST(DocumentSink, ADiscardedPipeDocumentSendsNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    DocumentSink sink(fds[1], kSmall);
    writeDocument(sink, 1 << 20);
    ASSERT_TRUE(sink.spilled());
    sink.discard();
    EXPECT_TRUE(sink.finish().ok());  // nothing left to deliver
  }
  close(fds[1]);
  EXPECT_EQ(drainPipe(fds[0]), "");
  close(fds[0]);
}

// Every open descriptor that points into `dir`, by the name the kernel shows.
std::vector<std::string> namesOpenIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* fds = opendir("/proc/self/fd");
  while (dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target).rfind(dir + "/", 0) == 0) names.emplace_back(target);
  }
  closedir(fds);
  return names;
}

TEST(DocumentSink, TheTemporaryFileHasNoNameAndGoesWithTheSink) {
  TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string expected, received;
  std::thread reader([&] { received = drainPipe(fds[0]); });
  {
    DocumentSink sink(fds[1], kSmall);
    expected = writeDocument(sink, 1 << 20);
    ASSERT_TRUE(sink.spilled());
    const std::vector<std::string> open = namesOpenIn(dir.path());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0].find("(deleted)"), std::string::npos) << open[0];
    EXPECT_TRUE(sink.finish().ok());
  }
  EXPECT_TRUE(namesOpenIn(dir.path()).empty());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  unsetenv("TMPDIR");
  EXPECT_TRUE(received == expected);
  // Nothing was ever linked into the directory.
  DIR* listing = opendir(dir.path().c_str());
  int entries = 0;
  while (readdir(listing) != nullptr) ++entries;
  closedir(listing);
  EXPECT_EQ(entries, 2);  // . and ..
}

TEST(DocumentSink, AnUnusableTmpdirFallsBackToTmp) {
  setenv("TMPDIR", "/nonexistent/dir", 1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  std::thread reader([&] { received = drainPipe(fds[0]); });
  DocumentSink sink(fds[1], kSmall);
  const std::string expected = writeDocument(sink, 1 << 20);
  EXPECT_TRUE(sink.spilled());
  EXPECT_TRUE(sink.finish().ok());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  unsetenv("TMPDIR");
  EXPECT_TRUE(received == expected);
}

// A file that stops growing (here by the file size limit, as a full disk
// would) cannot take the document: the sink fails, and the file is cut back
// to what it had, never left with part of a document.
TEST(DocumentSinkDeathTest, AFileThatRefusesMoreIsCutBackAndTheSinkFails) {
  TempDir dir;
  const std::string path = dir.file("out", "an earlier line\n");
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 256 * 1024;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(3);
        int fd = open(path.c_str(), O_WRONLY);  // > after what the file has
        lseek(fd, 0, SEEK_END);
        DocumentSink sink(fd, kSmall);
        writeDocument(sink, 1 << 20);
        const sqlserver::Status& kept = sink.status();
        if (kept.ok() || kept.error().find("writing the result document failed: File too large") != 0) std::exit(4);
        std::exit(sink.finish().ok() ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(readFile(path), "an earlier line\n");
}

// Reservations of every size up to beyond both limits, each filled whole
// (room past the buffer's writable end faults), in a file streamed to, one
// held and moved to a temporary file, and memory: the text is kept whole and
// in order whichever of them ends where the buffer or a piece ends.
TEST(DocumentSink, EveryReservationIsWritableWhole) {
  TempDir dir;
  for (const FileCase& c : kFileCases) {
    const std::string path = dir.file("out", c.before);
    int fd = openAs(path, c.how);
    std::mt19937 random(11);
    std::string expected;
    {
      DocumentSink sink(fd, kSmall);
      for (int i = 0; i < 3000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        const size_t drawn = random() % 4 == 0 ? random() % (200 * 1024) : random() % 300;
        const size_t room = std::max(drawn, piece.size());
        char* at = sink.reserve(room);
        std::memset(at, 'x', room);
        piece.copy(at, piece.size());
        sink.setEnd(at + piece.size());
        expected += piece;
      }
      ASSERT_TRUE(sink.finish().ok()) << c.what;
    }
    close(fd);
    EXPECT_TRUE(readFile(path) == (c.how == Open::ReadWriteAtStart ? expected : c.before + expected)) << c.what;
  }
}

TEST(DocumentSink, MemoryOnlyDeliversOnceInOnePiece) {
  std::vector<std::string> delivered;
  DocumentSink sink([&](std::string_view text) {
    delivered.emplace_back(text);
    return sqlserver::Status::success();
  });
  const std::string expected = writeDocument(sink, 1 << 20);
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(sink.finish().ok());
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered[0] == expected);
}

TEST(DocumentSink, AFailedDeliveryFailsFinish) {
  DocumentSink sink([](std::string_view) { return sqlserver::Status(sqlserver::fail("Broken pipe")); });
  writeDocument(sink, 1000);
  const sqlserver::Status finished = sink.finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error(), "writing the result document failed: Broken pipe");
  EXPECT_EQ(finished.error(), sink.status().error());
}

// The last piece of a streamed document is moved out by finish(), which then
// sets up the next buffer at its full size: memory running out there is a
// failure that finish() returns, never an exception.
TEST(DocumentSinkDeathTest, RunningOutOfMemoryInFinishIsAFailure) {
  if (testsupport::kUnderAddressSanitizer) GTEST_SKIP() << testsupport::kNoRoomForShadowMemory;
  EXPECT_EXIT(
      {
        if (!testsupport::capAddressSpace(rlim_t{1} << 30)) std::exit(3);
        int fd = open("/dev/null", O_WRONLY);
        DocumentSink sink(fd, SinkLimits{size_t{4} << 30, size_t{4} << 30});
        if (!sink.streaming()) std::exit(4);
        sink.append("[]\n");
        const sqlserver::Status finished = sink.finish();
        const bool said = !finished.ok() && finished.kind() == sqlserver::FailureKind::OutOfMemory &&
                          finished.error() == "out of memory while holding the result document";
        std::exit(said ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace output

namespace output {
namespace {

// A run stopped while the last of its document went out takes all of it back.
TEST(DocumentSink, DiscardAfterFinishCutsAStreamedFileBack) {
  TempDir dir;
  const std::string path = dir.file("out", "an earlier line\n");
  int fd = open(path.c_str(), O_WRONLY);  // > after what the file has
  lseek(fd, 0, SEEK_END);
  {
    DocumentSink sink(fd, kSmall);
    ASSERT_TRUE(sink.streaming());
    writeDocument(sink, 1 << 20);
    ASSERT_TRUE(sink.finish().ok());
    sink.discard();
  }
  close(fd);
  EXPECT_EQ(readFile(path), "an earlier line\n");
}

// Another process appending to the same file (two scheduled jobs writing to
// one log) while the document is on its way: its line lands before or after
// the document, never inside it, and a failed run does not take it away.
TEST(DocumentSink, AnotherAppendingWriterKeepsItsLineWhole) {
  TempDir dir;
  const std::string other = "another job's line\n";
  for (bool fails : {false, true}) {
    const std::string path = dir.file("out", "an earlier line\n");
    int fd = openAs(path, Open::Append);
    int otherFd = openAs(path, Open::Append);
    std::string expected;
    {
      DocumentSink sink(fd, kSmall);
      expected = writeDocument(sink, 1 << 20);  // past the hold bound: spilled
      ASSERT_TRUE(writeAll(otherFd, other).ok());
      if (fails) {
        sink.discard();
        ASSERT_TRUE(writeAll(fd, "{\"error\":\"x\"}\n").ok());
      } else {
        ASSERT_TRUE(sink.finish().ok());
      }
    }
    close(fd);
    close(otherFd);
    const std::string result = fails ? "{\"error\":\"x\"}\n" : expected;
    EXPECT_TRUE(readFile(path) == "an earlier line\n" + other + result) << fails;
  }
}

TEST(DocumentSink, DevNullTakesTheTextAsItIsRendered) {
  int fd = open("/dev/null", O_WRONLY);
  DocumentSink sink(fd, kSmall);
  EXPECT_TRUE(sink.streaming());
  writeDocument(sink, 1 << 20);
  EXPECT_FALSE(sink.spilled());
  EXPECT_TRUE(sink.finish().ok());
  close(fd);
}

// Every kind of output that refuses the document makes finish() fail with
// the reason, whether the document was held in memory or spilled.
TEST(DocumentSink, AnOutputThatRefusesTheDocumentFails) {
  std::signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* what;
    int (*open)();
    const char* reason;
  };
  const Case cases[] = {
      {"/dev/full", [] { return ::open("/dev/full", O_WRONLY); }, "No space left on device"},
      {"a pipe whose reader has gone",
       [] {
         int fds[2];
         if (pipe(fds) != 0) return -1;
         close(fds[0]);
         return fds[1];
       },
       "Broken pipe"},
      {"a closed standard output", [] { return -1; }, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    for (size_t bytes : {size_t{1000}, size_t{1} << 20}) {
      int fd = c.open();
      DocumentSink sink(fd, kSmall);
      writeDocument(sink, bytes);
      const sqlserver::Status finished = sink.finish();
      ASSERT_FALSE(finished.ok()) << c.what << " " << bytes;
      EXPECT_EQ(finished.error(), std::string("writing the result document failed: ") + c.reason)
          << c.what << " " << bytes;
      if (fd >= 0) close(fd);
    }
  }
}

// A reader that takes nothing must not keep a stopped run alive: a readable
// wake descriptor ends the copy, blocking pipe or not, held or spilled.
TEST(DocumentSink, AStopEndsTheCopyToAStalledReader) {
  for (bool nonBlocking : {false, true}) {
    for (size_t bytes : {size_t{100} * 1024, size_t{1} << 20}) {
      int out[2], wake[2];
      ASSERT_EQ(pipe(out), 0);
      ASSERT_EQ(pipe(wake), 0);
      if (nonBlocking) fcntl(out[1], F_SETFL, O_NONBLOCK);
      DocumentSink sink(out[1], kSmall, wake[0]);
      writeDocument(sink, bytes);
      std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(write(wake[1], "!", 1), 1);
      });
      const sqlserver::Status finished = sink.finish();
      stopper.join();
      ASSERT_FALSE(finished.ok());
      EXPECT_EQ(finished.error(), "writing the result document failed: Operation canceled");
      EXPECT_EQ(finished.kind(), sqlserver::FailureKind::StopRequested);
      for (int fd : {out[0], out[1], wake[0], wake[1]}) close(fd);
    }
  }
}

}  // namespace
}  // namespace output

namespace output {
namespace {

// `{ a & b & wait; } > f`: both runs write through one open file. A run that
// fails or is stopped must not cut the file back past what the other wrote;
// alone in it, it still takes its own text back.
TEST(DocumentSink, ASharedFileIsCutBackOnlyWhenItHoldsJustThisRunsText) {
  TempDir dir;
  const std::string other = "the other job's line\n";
  for (bool shared : {false, true}) {
    const std::string path = dir.file("out", "");
    const int fd = openAs(path, Open::Write);
    {
      DocumentSink sink(fd, kSmall);
      writeDocument(sink, 1 << 20);
      if (shared) {
        ASSERT_TRUE(writeAll(fd, other).ok());
      }
      writeDocument(sink, 1 << 20);
      sink.discard();
    }
    close(fd);
    const std::string after = readFile(path);
    if (shared) {
      EXPECT_NE(after.find(other), std::string::npos);
      EXPECT_GT(after.size(), size_t{1} << 20);
    } else {
      EXPECT_EQ(after, "");
    }
  }
}

}  // namespace
}  // namespace output
