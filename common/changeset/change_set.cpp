// ChangeSet operations; see change_set.h.
#include "common/changeset/change_set.h"

#include <algorithm>
#include <numeric>

namespace state::common::changeset {
namespace {

// Keeps a list of changes and the operations on it. Add checks the key length through KeySize
// before it appends, Less and Sort order the changes through KeyLess, and Equals and ChangedKeys
// read the list as it stands. Changes is public, so a change pushed straight into it skips the
// length check.
bool KeyLess(const Bytes& a, const Bytes& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

bool ChangeSet::Less(size_t i, size_t j) const { return KeyLess(Changes[i].Key, Changes[j].Key); }

void ChangeSet::Swap(size_t i, size_t j) { std::swap(Changes[i], Changes[j]); }

void ChangeSet::Sort() {
  // Sorting positions and moving each change once keeps the byte strings in
  // place (a change is moved, never copied).
  std::vector<size_t> order(Changes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // The comparator reads the keys through Changes, so no change may be moved out until this sort
  // is done.
  std::sort(order.begin(), order.end(),
            [this](size_t a, size_t b) { return KeyLess(Changes[a].Key, Changes[b].Key); });
  std::vector<Change> sorted;
  sorted.reserve(Changes.size());
  for (size_t i : order) sorted.push_back(std::move(Changes[i]));
  Changes.swap(sorted);
}

size_t ChangeSet::KeySize() const {
  if (key_size_ != 0) return key_size_;
  return Changes.empty() ? 0 : Changes.front().Key.size();
}

errors::Error ChangeSet::checkKeySize(ByteView key) const {
  const size_t want = KeySize();
  // An unfixed empty set takes any key, even an empty one. After an empty first key the wanted
  // size stays 0, and the next check then refuses every further key.
  if (Changes.empty() && want == 0) return {};
  if (!key.empty() && key.size() == want) return {};
  return errors::Errorf("wrong key size in AccountChangeSet: expected {}, actual {}", want,
                        key.size());
}

errors::Error ChangeSet::Add(Bytes key, std::optional<Bytes> value) {
  if (auto err = checkKeySize(key)) return err;
  Changes.push_back(Change{std::move(key), std::move(value)});
  return {};
}

std::unordered_set<std::string> ChangeSet::ChangedKeys() const {
  std::unordered_set<std::string> keys;
  keys.reserve(Changes.size());
  for (const Change& c : Changes) keys.emplace(c.Key.begin(), c.Key.end());
  return keys;
}

bool ChangeSet::Equals(const ChangeSet& other) const {
  if (Changes.size() != other.Changes.size()) return false;
  // Position matters: two sets with the same changes in another order differ until both are
  // sorted.
  for (size_t i = 0; i < Changes.size(); ++i) {
    if (Changes[i].Key != other.Changes[i].Key) return false;
    if (Changes[i].Value != other.Changes[i].Value) return false;
  }
  return true;
}

uint32_t Len(ByteView enc) {
  if (enc.size() < 4) return 0;
  return uint32_t{enc[0]} << 24 | uint32_t{enc[1]} << 16 | uint32_t{enc[2]} << 8 | enc[3];
}

}  // namespace state::common::changeset
