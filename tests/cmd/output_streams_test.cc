// Writes to standard output are complete: a line far larger than a pipe's
// buffer arrives whole, also through a non-blocking descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "cmd/output_streams.h"

namespace cmd {
namespace {

// Grows past 4 << 20, that is 4194304 bytes. The running row number makes every stretch different,
// so a lost, repeated or swapped chunk shows up in the comparison.
std::string bigLine() {
  std::string text;
  for (int i = 0; text.size() < (4u << 20); ++i) text += "{\"row\":" + std::to_string(i) + "} , ";
  text += "\n";
  return text;
}

// Returns at end of file, which comes only once the write end is closed.
std::string readAll(int fd) {
  std::string received;
  char buffer[1000];  // smaller than the writer's chunks, so the pipe fills up
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
  return received;
}

TEST(WriteAll, ALargeTextArrivesWholeThroughABlockingOrNonBlockingPipe) {
  const std::string text = bigLine();
  for (bool nonBlocking : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (nonBlocking) fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    std::string received;
    // Must run beside the writer: the pipe cannot hold the text, so a blocking write with no
    // reader would never finish.
    std::thread reader([&] { received = readAll(fds[0]); });
    EXPECT_TRUE(writeAll(fds[1], text).ok()) << nonBlocking;
    // Closed before the join, or the reader would wait forever for more.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(received.size(), text.size()) << nonBlocking;
    // A plain bool check, so a mismatch does not print megabytes of text.
    EXPECT_TRUE(received == text) << nonBlocking;
  }
}

TEST(WriteAll, AReaderThatWentAwayIsReportedNotWaitedFor) {
  // By default SIGPIPE would kill the test program; ignored, the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  for (bool nonBlocking : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (nonBlocking) fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    close(fds[0]);
    const sqlserver::Status written = writeAll(fds[1], bigLine());
    EXPECT_FALSE(written.ok()) << nonBlocking;
    EXPECT_EQ(written.error(), std::strerror(EPIPE)) << nonBlocking;
    close(fds[1]);
  }
}

}  // namespace
}  // namespace cmd
