// The writer thread: pieces arrive whole and in order, a failed write comes
// back as a value and ends the writing, stop() waits for a write under way,
// and nothing is written after it; where no thread can be made, the pieces
// are written all the same, by the caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "output/background_writer.h"

namespace output {
namespace {

std::string fileText(int fd) {
  std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  return text;
}

int tempFile() {
  char name[] = "/tmp/writer-test-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

TEST(BackgroundWriter, PiecesArriveWholeAndInOrder) {
  int fd = tempFile();
  BackgroundWriter writer;
  std::vector<std::string> pieces;
  std::string expected;
  for (int i = 0; i < 50; ++i) pieces.push_back(std::string(100000 + i, static_cast<char>('a' + i % 26)));
  for (const std::string& piece : pieces) {
    ASSERT_TRUE(writer.submit(fd, piece).ok());
    expected += piece;
  }
  EXPECT_TRUE(writer.wait().ok());
  EXPECT_TRUE(fileText(fd) == expected);
  close(fd);
}

TEST(BackgroundWriter, AFailedWriteIsReturnedAndNothingMoreIsTaken) {
  int fd = open("/dev/null", O_RDONLY);  // refuses every write with EBADF
  BackgroundWriter writer;
  EXPECT_TRUE(writer.submit(fd, "first").ok());
  EXPECT_EQ(writer.wait().error(), std::strerror(EBADF));
  EXPECT_EQ(writer.submit(fd, "second").error(), std::strerror(EBADF));
  close(fd);
}

TEST(BackgroundWriter, NothingIsWrittenAfterStop) {
  int fd = tempFile();
  BackgroundWriter writer;
  ASSERT_TRUE(writer.submit(fd, "before").ok());
  ASSERT_TRUE(writer.wait().ok());
  writer.stop();
  EXPECT_TRUE(writer.submit(fd, "after").ok());
  EXPECT_TRUE(writer.wait().ok());
  EXPECT_EQ(fileText(fd), "before");
  close(fd);
}

// The piece is larger than the pipe holds, so the write blocks until the
// reader takes it: stop() must wait for that write, not return in the middle
// of it, and what follows it is not written.
TEST(BackgroundWriter, StopWaitsForTheWriteUnderWay) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string piece(1 << 20, 'x');
  BackgroundWriter writer;
  ASSERT_TRUE(writer.submit(fds[1], piece).ok());
  // The write is under way once its first bytes are in the pipe.
  pollfd started{fds[0], POLLIN, 0};
  ASSERT_EQ(poll(&started, 1, 10000), 1);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    writer.stop();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(stopped) << "stop() returned while the write was under way";
  std::string received;
  char buffer[65536];
  while (received.size() < piece.size()) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<size_t>(n));
  }
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(writer.submit(fds[1], "after").ok());
  EXPECT_TRUE(writer.wait().ok());
  close(fds[1]);
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 0) << "nothing follows the piece";
  EXPECT_EQ(received.size(), piece.size());
  close(fds[0]);
}

// Under a task limit (`ulimit -u`, a service's TasksMax) no thread can be
// made; std::thread then throws, which must not end the process. Run in a
// child, since the limit holds for the whole process; root is not held to
// it, so as root the child becomes nobody first.
TEST(BackgroundWriter, WithoutAThreadTheCallerWritesThePieces) {
  const int fd = tempFile();
  ASSERT_GE(fd, 0);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(3);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    // The limit holds: a thread cannot be made here.
    try {
      std::thread([] {}).join();
      _exit(4);
    } catch (const std::system_error&) {
    }
    BackgroundWriter writer;
    for (const char* piece : {"first ", "second ", "third"}) {
      if (!writer.submit(fd, piece).ok()) _exit(1);
    }
    _exit(writer.wait().ok() && writer.written() == 18 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no task limit can be set here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fileText(fd), "first second third");
  close(fd);
}

}  // namespace
}  // namespace output
