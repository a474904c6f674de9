// The writer thread: pieces arrive whole and in order, a failed write comes
// back as a value and ends the writing, and nothing is written after stop().
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "render/background_writer.h"

namespace render {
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
    ASSERT_EQ(writer.submit(fd, piece), 0);
    expected += piece;
  }
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_TRUE(fileText(fd) == expected);
  close(fd);
}

TEST(BackgroundWriter, AFailedWriteIsReturnedAndNothingMoreIsTaken) {
  int fd = open("/dev/null", O_RDONLY);  // refuses every write with EBADF
  BackgroundWriter writer;
  EXPECT_EQ(writer.submit(fd, "first"), 0);
  EXPECT_EQ(writer.wait(), EBADF);
  EXPECT_EQ(writer.submit(fd, "second"), EBADF);
  close(fd);
}

TEST(BackgroundWriter, NothingIsWrittenAfterStop) {
  int fd = tempFile();
  BackgroundWriter writer;
  ASSERT_EQ(writer.submit(fd, "before"), 0);
  ASSERT_EQ(writer.wait(), 0);
  writer.stop();
  EXPECT_EQ(writer.submit(fd, "after"), 0);
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(fileText(fd), "before");
  close(fd);
}

}  // namespace
}  // namespace render
