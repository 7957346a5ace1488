#include "platform/host_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host_signals.h"
#include "platform/testing/fake_clock.h"

namespace dialmate {
namespace {

using namespace std::chrono_literals;

// Keys piped in are taken one at a time, each long after the one before (a cycle runs between
// two prompts), and the bytes come out of the pipe in reads of their own. However the reads
// fall, a CR LF is one Enter and an escape sequence one key: bytes that waited in the pipe
// arrived together.
TEST(HostKeyboardTest, PipedKeysAreDecodedWhateverTheReadsAndTheTimeBetweenKeys) {
  // The reads take 256 bytes: the CR LF and the cursor key each stand across the end of one.
  std::string script = std::string(255, 'a') + "\r\n" + std::string(254, 'c') + "\x1b[Az";
  ASSERT_EQ(script.substr(255, 2), "\r\n");
  ASSERT_EQ(script.substr(511, 3), "\x1b[A");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
  ::close(ends[1]);

  FakeClock clock;
  SignalWatch signals;
  HostKeyboard keyboard(ends[0], clock, signals);
  std::vector<Key> keys;
  while (std::optional<Key> key = keyboard.pollKey()) {
    keys.push_back(*key);
    clock.advance(1s);
  }
  ::close(ends[0]);

  std::vector<Key> expected(255, Key{KeyKind::Character, 'a'});
  expected.push_back(Key{KeyKind::Enter});
  expected.insert(expected.end(), 254, Key{KeyKind::Character, 'c'});
  expected.push_back(Key{KeyKind::Cursor});
  expected.push_back(Key{KeyKind::Character, 'z'});
  ASSERT_EQ(keys.size(), expected.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i], expected[i]) << "key " << i << ": kind " << static_cast<int>(keys[i].kind);
  }
}

// A wait for a peer watches its descriptor beside the keyboard: it ends once that is ready, and
// with the keys left in the host it reads none of them meanwhile.
TEST(HostKeyboardTest, AWatchedDescriptorEndsTheWaitAndKeysLeftInTheHostStayThere) {
  int keys[2];
  int peer[2];
  ASSERT_EQ(::pipe(keys), 0);
  ASSERT_EQ(::pipe(peer), 0);
  ASSERT_EQ(::write(keys[1], "x", 1), 1);
  ASSERT_EQ(::write(peer[1], "!", 1), 1);
  FakeClock clock;
  SignalWatch signals;
  HostKeyboard keyboard(keys[0], clock, signals);

  WatchedDescriptor watched{peer[0], POLLIN, false};
  EXPECT_EQ(keyboard.waitKey(10s, &watched), std::nullopt);
  EXPECT_TRUE(watched.ready);
  char byte = 0;
  ASSERT_EQ(::read(peer[0], &byte, 1), 1);
  // The key is still in its pipe, and the next wait that takes keys takes it first.
  watched = WatchedDescriptor{peer[0], POLLIN, true};
  EXPECT_EQ(keyboard.waitKey(10s, &watched), (Key{KeyKind::Character, 'x'}));
  EXPECT_FALSE(watched.ready);
  for (int fd : {keys[0], keys[1], peer[0], peer[1]}) ::close(fd);
}

// A keyboard check is made per status line: the host is asked at most once a millisecond, so
// an open input that brings nothing costs a pass nothing.
TEST(HostKeyboardTest, AChecksAsksTheHostAtMostOnceAMillisecond) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FakeClock clock;
  SignalWatch signals;
  HostKeyboard keyboard(ends[0], clock, signals);
  EXPECT_EQ(keyboard.pollKey(), std::nullopt);
  ASSERT_EQ(::write(ends[1], "ab", 2), 2);
  EXPECT_EQ(keyboard.pollKey(), std::nullopt) << "the same millisecond: the host is not asked";
  clock.advance(1ms);
  EXPECT_EQ(keyboard.pollKey(), std::optional<Key>(Key{KeyKind::Character, 'a'}));
  EXPECT_EQ(keyboard.pollKey(), std::optional<Key>(Key{KeyKind::Character, 'b'}))
      << "keys read already come without asking";
  ::close(ends[1]);
  ::close(ends[0]);
}

}  // namespace
}  // namespace dialmate
