/*
 * Mixes the incoming bytes into four 64-bit lanes, one 32-byte stripe at a time. add() first tops
 * up a stripe left unfinished by the previous call, hands whole stripes to takeStripes() straight
 * from the caller's memory, and keeps the remainder in pending_. value() folds the lanes, the
 * length and the pending tail into one number without changing any of them, so it can be asked for
 * midway and more bytes added afterwards.
 */
#include "text/content_digest.h"

#include <bit>
#include <cstring>

namespace dialmate {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

constexpr std::uint64_t rotateLeft(std::uint64_t value, int bits) {
  // bits must lie in 1 to 63, as shifting a 64-bit value by 64 is undefined.
  return (value << bits) | (value >> (64 - bits));
}

// Little-endian, whatever the host's order, so that a digest means the same bytes everywhere.
std::uint64_t read64(const unsigned char* p) {
  std::uint64_t value;
  // Copied rather than read through a cast pointer, because the bytes may start at any alignment.
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

std::uint32_t read32(const unsigned char* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
  lane += input * kPrime2;
  return rotateLeft(lane, 31) * kPrime1;
}

std::uint64_t mergeLane(std::uint64_t hash, std::uint64_t lane) {
  hash ^= round(0, lane);
  return hash * kPrime1 + kPrime4;
}

}  // namespace

void ContentDigest::reset() { *this = ContentDigest(); }

void ContentDigest::takeStripes(const unsigned char* stripes, std::size_t count) {
  // The lanes are set up only when the first full stripe arrives; value() starts from kPrime5
  // instead when fewer than 32 bytes came.
  if (!started_) {
    lanes_[0] = kPrime1 + kPrime2;
    lanes_[1] = kPrime2;
    lanes_[2] = 0;
    lanes_[3] = 0 - kPrime1;
    started_ = true;
  }
  // The lanes in locals: four independent chains the processor runs side by side.
  std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
  for (; count > 0; --count, stripes += kStripe) {
    a = round(a, read64(stripes));
    b = round(b, read64(stripes + 8));
    c = round(c, read64(stripes + 16));
    d = round(d, read64(stripes + 24));
  }
  lanes_[0] = a;
  lanes_[1] = b;
  lanes_[2] = c;
  lanes_[3] = d;
}

void ContentDigest::add(std::uint64_t offset, const char* data, std::size_t length) {
  // A piece out of place is still digested and counted; only the flag tells of it.
  if (offset != length_) inSequence_ = false;
  length_ += length;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (pendingLength_ > 0) {
    // With 20 bytes pending and 50 arriving, 12 complete the stripe; of the other 38, 32 go
    // through as one stripe and 6 become pending.
    std::size_t taken = length < kStripe - pendingLength_ ? length : kStripe - pendingLength_;
    std::memcpy(pending_ + pendingLength_, bytes, taken);
    pendingLength_ += taken;
    bytes += taken;
    length -= taken;
    if (pendingLength_ < kStripe) return;
    takeStripes(pending_, 1);
    pendingLength_ = 0;
  }
  std::size_t whole = length / kStripe;
  if (whole > 0) takeStripes(bytes, whole);
  bytes += whole * kStripe;
  length -= whole * kStripe;
  if (length > 0) std::memcpy(pending_, bytes, length);
  // Less than kStripe after every call, so pending_ has room for at least one more byte when the
  // next one starts.
  pendingLength_ = length;
}

std::uint64_t ContentDigest::value() const {
  std::uint64_t hash;
  if (started_) {
    hash = rotateLeft(lanes_[0], 1) + rotateLeft(lanes_[1], 7) + rotateLeft(lanes_[2], 12) +
           rotateLeft(lanes_[3], 18);
    for (std::uint64_t lane : lanes_) hash = mergeLane(hash, lane);
  } else {
    hash = kPrime5;
  }
  hash += length_;
  const unsigned char* p = pending_;
  std::size_t left = pendingLength_;
  // The longest tail, 31 bytes, takes three steps of 8, one of 4 and three single ones.
  for (; left >= 8; p += 8, left -= 8) hash = rotateLeft(hash ^ round(0, read64(p)), 27) * kPrime1 + kPrime4;
  if (left >= 4) {
    hash = rotateLeft(hash ^ (std::uint64_t(read32(p)) * kPrime1), 23) * kPrime2 + kPrime3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left) hash = rotateLeft(hash ^ (*p * kPrime5), 11) * kPrime1;
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace dialmate
