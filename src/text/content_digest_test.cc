/*
 * Tests the digest by itself and as a record file keeps it. The first tests feed bytes straight to
 * ContentDigest: known XXH64 values, the same bytes cut differently, changed bytes, and pieces
 * whose offsets do not follow on. The last one writes through RecordFile into a file system in
 * memory, where WEOF puts the replacement in place, and compares the digest kept with one worked
 * out from the file's contents.
 */
#include "text/content_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/memory_file_system.h"
#include "text/io_trap.h"
#include "text/record_file.h"

namespace dialmate {
namespace {

std::uint64_t digestOf(const std::string& bytes) {
  ContentDigest digest;
  digest.add(0, bytes.data(), bytes.size());
  return digest.value();
}

// Bytes long enough for whole stripes and a tail of every kind (8, 4 and single bytes).
std::string sample(std::size_t length) {
  // The bytes run 7, 138, 18 and so on; as 251 is prime, they repeat only after 251 bytes, so
  // neighbours and whole stripes differ.
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

TEST(ContentDigest, IsXxh64WithSeedZero) {
  EXPECT_EQ(digestOf(""), 0xEF46DB3751D8E999ull);
  EXPECT_EQ(digestOf("a"), 0xD24EC4F1A98C6E5Bull);
  EXPECT_EQ(digestOf("abc"), 0x44BC2CF5AD770999ull);
}

TEST(ContentDigest, TheSameBytesInAnyPiecesGiveTheSameDigest) {
  const std::string bytes = sample(1000);
  const std::uint64_t whole = digestOf(bytes);
  // Sizes on both sides of the 32-byte stripe leave bytes pending between calls; 999 leaves a last
  // piece of one byte.
  for (std::size_t piece : {1u, 3u, 7u, 31u, 32u, 33u, 64u, 999u}) {
    SCOPED_TRACE(piece);
    ContentDigest digest;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      digest.add(at, bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(digest.value(), whole);
    EXPECT_EQ(digest.length(), bytes.size());
    EXPECT_TRUE(digest.inSequence());
  }
}

TEST(ContentDigest, AnyChangeOfTheBytesChangesTheDigest) {
  const std::string bytes = sample(100);
  const std::uint64_t original = digestOf(bytes);
  std::string changed = bytes;
  changed[40] ^= 1;
  std::string swapped = bytes;
  // Bytes 3 and 4 are 149 and 29, so the swap is a real change.
  std::swap(swapped[3], swapped[4]);
  for (const std::string& other :
       {changed, swapped, bytes + '\0', bytes.substr(0, 99), bytes.substr(1), std::string()}) {
    EXPECT_NE(digestOf(other), original) << other.size();
  }
}

TEST(ContentDigest, PiecesThatDoNotFollowOnAreOutOfSequenceUntilReset) {
  ContentDigest digest;
  digest.add(0, "abcd", 4);
  digest.add(2, "xy", 2);
  EXPECT_FALSE(digest.inSequence());
  // Offset 6 is 4 + 2, just where the misplaced piece ended, and still must not bring the sequence
  // back.
  digest.add(6, "z", 1);
  EXPECT_FALSE(digest.inSequence()) << "for good";
  digest.reset();
  EXPECT_TRUE(digest.inSequence());
  EXPECT_EQ(digest.length(), 0u);
  EXPECT_EQ(digest.value(), digestOf(""));
}

// A replaced file's digest is the one of what it holds now, kept by the writer: no reading back.
TEST(ContentDigest, APreparedFileKeepsTheDigestOfWhatItsEndPutInPlace) {
  MemoryFileSystem files;
  files.putFile("/USERS", "old contents\r\n");
  IoTrap trap;
  RecordFile users(files, trap);
  // The last '.' keeps ".TXT" from being added, so this names the "/USERS" stored above.
  const TextField name = TextField::constant("\\USERS.");
  const std::string record = sample(200);  // many records: several writes of gathered ones

  users.PREP(name);
  for (int i = 0; i < 1000; ++i) users.WRITE(Sequential, {record});
  EXPECT_FALSE(users.replacedDigest()) << "nothing replaced yet";
  users.WEOF(Sequential);
  ASSERT_TRUE(users.replacedDigest());
  EXPECT_EQ(*users.replacedDigest(), digestOf(files.contents("/USERS")));
  users.CLOSE();
  EXPECT_TRUE(users.replacedDigest()) << "kept after the close";

  // A record too long to be gathered is written apart from the digest: nothing is known.
  users.PREP(name);
  // A new PREP forgets the digest of the replacement before it.
  EXPECT_FALSE(users.replacedDigest());
  users.WRITE(Sequential, {"first"});
  users.WRITE(Sequential, {std::string(ReplacementFile::kBufferSize + 1, 'x')});
  users.WEOF(Sequential);
  EXPECT_FALSE(users.replacedDigest());

  users.OPEN(name);
  EXPECT_FALSE(users.replacedDigest());
}

}  // namespace
}  // namespace dialmate
