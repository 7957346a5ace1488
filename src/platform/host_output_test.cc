#include "platform/host_output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace dialmate {
namespace {

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      return bytes;
    }
  }
}

// A small non-blocking pipe takes a little at a time: every short write is finished.
TEST(HostOutputTest, ShortWritesAreFinished) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ::fcntl(ends[0], F_SETFL, 0);  // the reader blocks
  const std::string sent = pattern(200'000);
  bool written = false;
  std::thread writer([&] {
    written = writeAll(ends[1], sent);
    ::close(ends[1]);
  });
  std::string received = readAll(ends[0]);
  writer.join();
  ::close(ends[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(HostOutputTest, BufferHoldsBytesUntilFlushAndSpillsWhenFull) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  OutputBuffer buffer(ends[1]);
  buffer.put("abc");
  buffer.put("def");
  EXPECT_FALSE(buffer.empty());
  const std::string large = pattern(OutputBuffer::kCapacity + 10);
  buffer.put(large);  // larger than the buffer: what was held goes first, then this
  buffer.put("xyz");
  buffer.flush();
  EXPECT_TRUE(buffer.empty());
  ::close(ends[1]);
  EXPECT_TRUE(readAll(ends[0]) == "abcdef" + large + "xyz");
  ::close(ends[0]);
}

// A device that refuses the bytes costs the output, not the run.
TEST(HostOutputTest, RefusedBytesAreDropped) {
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(writeAll(full, "abc"));
  EXPECT_EQ(errno, ENOSPC);
  OutputBuffer buffer(full);
  buffer.put("abc");
  buffer.flush();
  EXPECT_TRUE(buffer.empty());
  ::close(full);
}

// Output into a pipe that nobody reads blocks; a SIGTERM then gives the bytes up, and so does
// every later write that cannot go at once, so the stop is reached and its output does not
// block again.
TEST(HostOutputTest, ABreakSignalGivesUpOutputThatCannotGo) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    SignalWatch signals;
    OutputBuffer output(ends[1], &signals);
    output.put(pattern(OutputBuffer::kCapacity * 4));  // blocks: the pipe is never read
    output.put("closing notice");
    output.flush();
    ::_exit(0);
  }
  ::close(ends[1]);
  // Once the pipe is full the child is in its write, or about to be.
  int held = 0;
  while (::ioctl(ends[0], FIONREAD, &held) == 0 && held < capacity) ::usleep(1000);
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(ends[0]);
}

}  // namespace
}  // namespace dialmate
