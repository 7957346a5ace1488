#include "platform/host_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace dialmate {
namespace {

// A file that reaches the host's file size limit is a failing write, which takes its error
// route like a full disk; it must not end the process.
TEST(SignalWatchTest, AWriteBeyondTheFileSizeLimitFailsInsteadOfEndingTheProcess) {
  char path[] = "/tmp/dialmate-fsize-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SignalWatch watch;
    rlimit small{4, 4};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(3);
    if (::write(fd, "abcd", 4) != 4) ::_exit(3);
    ssize_t beyond = ::write(fd, "e", 1);
    ::_exit(beyond < 0 && errno == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(fd);
  ::unlink(path);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by " << strsignal(WTERMSIG(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace dialmate
