// A running 64-bit digest of the bytes a file was given, to tell a changed file from an
// unchanged one without reading it again.
//
// XXH64 with seed 0: the digest of the same bytes is the same however they were cut into
// pieces. Not for keeping anyone from making two files with one digest on purpose; the RADIUS
// users file it is used for is made by the program from the IPAD user file.
#ifndef DIALMATE_TEXT_CONTENT_DIGEST_H_
#define DIALMATE_TEXT_CONTENT_DIGEST_H_

#include <cstddef>
#include <cstdint>

namespace dialmate {

class ContentDigest {
 public:
  // Back to the digest of no bytes.
  void reset();
  // Takes the next bytes of the file, which begin at byte `offset` of it. Bytes that do not
  // follow on from the last ones taken leave the digest out of sequence for good (until reset).
  void add(std::uint64_t offset, const char* data, std::size_t length);

  // The number of bytes taken, and whether each piece followed on from the one before.
  std::uint64_t length() const { return length_; }
  bool inSequence() const { return inSequence_; }
  // The digest of the bytes taken so far.
  std::uint64_t value() const;

 private:
  void takeStripes(const unsigned char* stripes, std::size_t count);

  static constexpr std::size_t kStripe = 32;
  std::uint64_t lanes_[4] = {};
  unsigned char pending_[kStripe] = {};
  std::size_t pendingLength_ = 0;
  std::uint64_t length_ = 0;
  bool inSequence_ = true;
  bool started_ = false;
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_CONTENT_DIGEST_H_
