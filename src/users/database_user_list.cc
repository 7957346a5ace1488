/*
 * Packs the users one after another into a single buffer and finds them by name through a hash
 * table of their indexes. add() writes a record straight at the buffer's end, cuts it off again
 * when the name is taken, and otherwise digests it and enters it in the table. get() walks the
 * same layout, so the two must change together.
 */
#include "users/database_user_list.h"

#include <cassert>
#include <functional>

#include "users/freeradius_sql_syntax.h"

namespace dialmate {
namespace {

struct ItemAttribute {
  std::string_view name;
  std::string_view op;
  bool reply;
};

// In the order of an entry of the users file.
constexpr ItemAttribute kAttributes[] = {
    {"Cleartext-Password", ":=", false}, {"Service-Type", "=", true},
    {"Framed-IP-Address", "=", true},    {"Framed-IP-Netmask", "=", true},
    {"Session-Timeout", "=", true},      {"Idle-Timeout", "=", true},
};
// Indexes into kAttributes, so both must keep the same order. The number is stored in each record
// and so enters the digest.
enum AttributeNumber { kPassword, kServiceType, kAddress, kNetmask, kSession, kIdle };

// Changes to what the rows of a user are, or how they are written, change this too: it is part
// of every user's digest, so that tables written by an older program are written again.
constexpr std::uint64_t kRowsVersion = 1;

// A length that the layout keeps in one byte: a name of 30 characters takes at most 7 bytes a
// character, a value at most 4.
void appendLength(std::size_t length, std::string& out) {
  assert(length < 256);
  out += static_cast<char>(length);
}

void appendValue(AttributeNumber attribute, std::string_view value, std::string& out) {
  out += static_cast<char>(attribute);
  appendLength(value.size(), out);
  out.append(value);
}

// Goes through unsigned char because char may be signed: a length of 200 would otherwise come out
// as -56 and turn into a huge size.
std::size_t byteAt(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

}  // namespace

void DatabaseUserList::clear() {
  bytes_.clear();
  users_.clear();
  slots_.clear();
  listDigest_.reset();
}

bool DatabaseUserList::add(const FreeRadiusValues& values) {
  const std::size_t offset = bytes_.size();
  bytes_ += '\0';  // the name's length, once it is known
  appendSqlUserName(values.userName, bytes_);
  bytes_[offset] = static_cast<char>(bytes_.size() - offset - 1);
  // A view into bytes_, used only before the next append, which may move the buffer.
  std::string_view stored(bytes_.data() + offset + 1, bytes_.size() - offset - 1);
  if (find(stored)) {
    bytes_.resize(offset);
    return false;
  }
  // Must equal the number of items appended below, as get() reads that many: password, service
  // type and two time-outs, plus address and netmask for a fixed address.
  bytes_ += static_cast<char>(values.dynamic ? 4 : 6);
  const std::size_t passwordAt = bytes_.size();
  bytes_ += static_cast<char>(kPassword);
  bytes_ += '\0';
  appendSqlPasswordValue(values.password, bytes_);
  // Leaves out the attribute and length bytes: "secret" adds 6 to those 2, and 8 - 2 gives 6.
  bytes_[passwordAt + 1] = static_cast<char>(bytes_.size() - passwordAt - 2);
  appendValue(kServiceType, "Framed-User", bytes_);
  if (!values.dynamic) {
    appendValue(kAddress, values.address, bytes_);
    appendValue(kNetmask, values.netmask, bytes_);
  }
  appendValue(kSession, values.sessionTimeout, bytes_);
  appendValue(kIdle, values.idleTimeout, bytes_);

  ContentDigest rows;
  rows.add(0, reinterpret_cast<const char*>(&kRowsVersion), sizeof kRowsVersion);
  // The offset stays out of the digest, so a user that only moves within the list keeps its
  // digest.
  rows.add(sizeof kRowsVersion, bytes_.data() + offset, bytes_.size() - offset);
  users_.push_back({offset, rows.value()});
  const std::uint64_t digest = users_.back().digest;
  listDigest_.add(listDigest_.length(), reinterpret_cast<const char*>(&digest), sizeof digest);
  // The new user is counted already, so grow() enters it with the rest. With 1024 slots, user 512
  // still fits and user 513 (1026 > 1024) doubles the table.
  if (users_.size() * 2 > slots_.size()) {
    grow();
  } else {
    slots_[slotOf(name(users_.size() - 1))] = static_cast<std::uint32_t>(users_.size());
  }
  return true;
}

std::vector<std::uint64_t> DatabaseUserList::bucketDigests() const {
  std::vector<std::uint64_t> digests(kDigestBuckets, 0);
  // Exclusive or does not depend on order, so the same users listed differently give the same
  // buckets; an empty bucket stays 0.
  for (const User& user : users_) digests[digestBucket(user.digest)] ^= user.digest;
  return digests;
}

std::string_view DatabaseUserList::name(std::size_t index) const {
  std::size_t offset = users_[index].offset;
  return {bytes_.data() + offset + 1, byteAt(bytes_, offset)};
}

void DatabaseUserList::get(std::size_t index, RadiusUser& user) const {
  user = RadiusUser{};
  user.name = name(index);
  user.digest = users_[index].digest;
  std::size_t at = users_[index].offset + 1 + user.name.size();
  std::size_t items = byteAt(bytes_, at++);
  for (std::size_t i = 0; i < items; ++i) {
    const ItemAttribute& attribute = kAttributes[byteAt(bytes_, at)];
    std::size_t length = byteAt(bytes_, at + 1);
    user.items[i] = {attribute.name, attribute.op, {bytes_.data() + at + 2, length}};
    at += 2 + length;
    ++(attribute.reply ? user.replyItems : user.checkItems);
  }
}

std::size_t DatabaseUserList::slotOf(std::string_view name) const {
  // The mask works because the size is a power of two (1024, then doubled). The table must not be
  // empty, and the search ends because free slots always remain.
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = std::hash<std::string_view>{}(name) & mask;
  while (slots_[slot] != 0 && this->name(slots_[slot] - 1) != name) slot = (slot + 1) & mask;
  return slot;
}

std::optional<std::size_t> DatabaseUserList::find(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  std::uint32_t taken = slots_[slotOf(name)];
  if (taken == 0) return std::nullopt;
  return taken - 1;
}

void DatabaseUserList::grow() {
  std::size_t size = slots_.empty() ? 1024 : slots_.size() * 2;
  // Slots depend on the mask, so every name is placed anew.
  slots_.assign(size, 0);
  for (std::size_t i = 0; i < users_.size(); ++i) {
    slots_[slotOf(name(i))] = static_cast<std::uint32_t>(i + 1);
  }
}

}  // namespace dialmate
