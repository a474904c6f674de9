// Standard output written so that a stop always ends the write: through a
// socket (sends that do not block), a pseudo-terminal master (polled, small
// pieces; a twin would be a new terminal pair) and a pipe (a non-blocking
// twin). Each delivers the whole text to a reader that reads, and each ends
// at a stop while the reader takes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "output/output_file.h"
#include "output/watched_output.h"

namespace output {
namespace {

struct Channel {
  const char* what;
  int writer = -1;
  int reader = -1;
};

Channel socketChannel() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {"socket", fds[0], fds[1]};
}

Channel pipeChannel() {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  return {"pipe", fds[1], fds[0]};
}

// The master is written to; the terminal side, raw, reads it unchanged.
Channel terminalChannel() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios mode{};
  tcgetattr(terminal, &mode);
  cfmakeraw(&mode);
  tcsetattr(terminal, TCSANOW, &mode);
  return {"pseudo-terminal master", master, terminal};
}

std::string text(size_t bytes) {
  std::string t;
  for (int i = 0; t.size() < bytes; ++i) t += "{\"row\":" + std::to_string(i) + "} , ";
  return t;
}

TEST(WatchedOutput, EveryKindOfOutputGetsTheWholeText) {
  const std::string sent = text(1 << 20);
  for (Channel c : {socketChannel(), pipeChannel(), terminalChannel()}) {
    std::string received;
    std::thread reader([&] {
      char buffer[4096];
      while (received.size() < sent.size()) {
        ssize_t n = read(c.reader, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
      }
    });
    EXPECT_TRUE(WatchedOutput(c.writer, -1).write(sent).ok()) << c.what;
    reader.join();
    EXPECT_TRUE(received == sent) << c.what << ": " << received.size() << " of " << sent.size();
    close(c.writer);
    close(c.reader);
  }
}

TEST(WatchedOutput, AStopEndsTheWriteWhileTheReaderTakesNothing) {
  for (Channel c : {socketChannel(), pipeChannel(), terminalChannel()}) {
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(write(wake[1], "!", 1), 1);
    });
    const sqlserver::Status written = WatchedOutput(c.writer, wake[0]).write(text(8 << 20));
    stopper.join();
    ASSERT_FALSE(written.ok()) << c.what;
    EXPECT_EQ(written.kind(), sqlserver::FailureKind::StopRequested) << c.what;
    for (int fd : {c.writer, c.reader, wake[0], wake[1]}) close(fd);
  }
}

TEST(ReaderGone, OnlyForAPipeWithoutReaders) {
  std::signal(SIGPIPE, SIG_IGN);
  Channel open = pipeChannel();
  EXPECT_FALSE(readerGone(open.writer));
  close(open.reader);
  EXPECT_TRUE(readerGone(open.writer));
  close(open.writer);
  Channel socket = socketChannel();
  EXPECT_FALSE(readerGone(socket.writer));
  close(socket.writer);
  close(socket.reader);
}

}  // namespace
}  // namespace output
