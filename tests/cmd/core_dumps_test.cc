#include "cmd/core_dumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checked in a child process: a test program that is not dumpable could no
// longer be examined by the leak checker of the sanitizer build.
TEST(CoreDumps, AreTurnedOffForGood) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cmd::disableCoreDumps();
    rlimit limit{};
    const bool limited = getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0 &&
                         limit.rlim_max == 0;  // nothing later can raise it again
    const bool undumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
    _exit((limited ? 0 : 1) | (undumpable ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "core size limit not zero";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "still dumpable";
}

}  // namespace
