// Taking back what a stopped run wrote to standard output: a file only this
// run writes (>) is cut back to where it ended when the document was opened;
// a file others may append to (>>), a file written in its middle, and a
// pipe are left alone. A standard output closed at the start takes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cmd/output_streams.h"

namespace cmd {
namespace {

std::string contents(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Runs `body` with file descriptor 1 replaced by `fd`.
template <class Body>
void withStdout(int fd, Body body) {
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  body();
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

TEST(StdoutRestore, OnlyAFileThisRunAloneWritesIsCutBack) {
  struct Case {
    const char* how;
    int flags;
    std::string after;
  };
  const Case cases[] = {
      {">", O_WRONLY | O_TRUNC, "before\n"},
      // Another job may have appended after the document: never cut back.
      {">>", O_WRONLY | O_APPEND, "earlier line\nbefore\n[{\"a\":1}]\n"},
      // Opened at its start and written in the middle: cutting back would
      // lose the file's own bytes.
      {"1<>", O_RDWR, "before\n[{\"a\":1}]\n"},
  };
  for (const Case& c : cases) {
    char path[] = "/tmp/stdout_restore_XXXXXX";
    const int made = mkstemp(path);
    ASSERT_GE(made, 0);
    ASSERT_EQ(write(made, "earlier line\n", 13), 13);
    close(made);
    const int fd = open(path, c.flags);
    ASSERT_GE(fd, 0);
    withStdout(fd, [] {
      StandardStreams streams;
      EXPECT_TRUE(streams.writeStdout("before\n").ok());
      auto document = streams.openDocument(-1);
      document->append("[{\"a\":1}]\n");
      EXPECT_TRUE(document->finish().ok());
      document->discard();
    });
    close(fd);
    EXPECT_EQ(contents(path), c.after) << c.how;
    unlink(path);
  }
}

TEST(StdoutRestore, APipeKeepsWhatWentIntoIt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  withStdout(fds[1], [] {
    StandardStreams streams;
    auto document = streams.openDocument(-1);
    document->append("[]\n");
    EXPECT_TRUE(document->finish().ok());
    document->discard();
  });
  close(fds[1]);
  char buffer[16];
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 3);
  close(fds[0]);
}

TEST(StdoutRestore, AStandardOutputClosedAtTheStartTakesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  withStdout(fds[1], [] {
    StandardStreams streams(ClosedAtStart{true});
    EXPECT_EQ(streams.writeStdout("{\"error\":\"x\"}\n").error(), std::strerror(EBADF));
    auto document = streams.openDocument(-1);
    document->append("[]\n");
    auto finished = document->finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error(), "writing the result document failed: Bad file descriptor");
  });
  close(fds[1]);
  char buffer[16];
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 0);
  close(fds[0]);
}

}  // namespace
}  // namespace cmd
