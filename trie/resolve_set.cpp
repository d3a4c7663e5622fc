/*
 * Collects key paths and tells for a path prefix whether any of them runs through it; where none
 * does, HashOnly returns true. Paths are gathered first, then sorted once by the first HashOnly
 * call, which from then on moves a cursor, lteIndex_, through them. Code touches live in a list of
 * their own and are matched by whole account path. ResolveSetBuilder empties its recorded touches
 * into such a set.
 */
#include "trie/resolve_set.h"

#include <algorithm>
#include <cstring>

#include "trie/encoding.h"

namespace state::trie {

namespace {

bool Less(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  // The zero case keeps memcmp away from the null data pointer an empty span may have.
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return c < 0 || (c == 0 && a.size() < b.size());
}

// Whether key, without one trailing terminator, begins with prefix.
bool OnPath(std::span<const uint8_t> key, std::span<const uint8_t> prefix) {
  if (!key.empty() && key.back() == kTerminator) key = key.first(key.size() - 1);
  return key.size() >= prefix.size() &&
         (prefix.empty() || std::memcmp(key.data(), prefix.data(), prefix.size()) == 0);
}

}  // namespace

ResolveSet NewResolveSet(size_t minLength) { return ResolveSet(minLength, false); }
ResolveSet NewBinaryResolveSet(size_t minLength) { return ResolveSet(minLength, true); }

void ResolveSet::AddKey(std::span<const uint8_t> key) {
  std::vector<uint8_t> hex = keybytesToHex(key);
  hexes_.push_back(binary_ ? keyHexToBin(hex) : std::move(hex));
}

void ResolveSet::AddHex(std::span<const uint8_t> hex) {
  // An empty path is stored as it is, without going through keyHexToBin.
  if (binary_ && !hex.empty()) {
    hexes_.push_back(keyHexToBin(hex));
  } else {
    hexes_.emplace_back(hex.begin(), hex.end());
  }
}

// Tries the 16 one-element extensions of path and stops at the first one that is not hash-only.
// path is changed in place and restored before returning.
bool MarkedBelow(HashOnlyQuery& q, std::vector<uint8_t>& path) {
  bool below = false;
  path.push_back(0);
  for (uint8_t c = 0; c < 16 && !below; ++c) {
    path.back() = c;
    below = !q.HashOnly(path);
  }
  path.pop_back();
  return below;
}

void ResolveSet::AddCodeTouch(std::span<const uint8_t> accountKey) {
  std::vector<uint8_t> hex = keybytesToHex(accountKey);
  if (binary_) hex = keyHexToBin(hex);
  if (!hex.empty() && hex.back() == kTerminator) hex.pop_back();
  codeTouches_.push_back(std::move(hex));
  codeTouchesSorted_ = false;
}

bool ResolveSet::IsCodeTouched(std::span<const uint8_t> accountPath) const {
  auto less = [](std::span<const uint8_t> a, std::span<const uint8_t> b) { return Less(a, b); };
  // Sorting is put off until a lookup, so this const method can modify the list.
  if (!codeTouchesSorted_) {
    std::sort(codeTouches_.begin(), codeTouches_.end(), less);
    codeTouchesSorted_ = true;
  }
  if (!accountPath.empty() && accountPath.back() == kTerminator) {
    accountPath = accountPath.first(accountPath.size() - 1);
  }
  auto it = std::lower_bound(codeTouches_.begin(), codeTouches_.end(), accountPath,
                             [&](const std::vector<uint8_t>& k, std::span<const uint8_t> p) {
                               return Less(k, p);
                             });
  return it != codeTouches_.end() && !Less(accountPath, *it);
}

bool ResolveSet::HashOnly(std::span<const uint8_t> prefix) {
  if (!inited_) {
    auto less = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
      return Less(a, b);
    };
    if (!std::is_sorted(hexes_.begin(), hexes_.end(), less))
      std::sort(hexes_.begin(), hexes_.end(), less);
    lteIndex_ = 0;
    inited_ = true;
  }
  if (prefix.size() < minLength_) return false;
  const size_t n = hexes_.size();
  bool moved = false;
  // Moves to the last key not above prefix. Queries in ascending order only ever step forward,
  // which makes a whole traversal linear in the keys.
  while (lteIndex_ + 1 < n && !Less(prefix, hexes_[lteIndex_ + 1])) {
    ++lteIndex_;
    moved = true;
  }
  if (!moved) {
    while (lteIndex_ > 0 && Less(prefix, hexes_[lteIndex_])) --lteIndex_;
  }
  if (n == 0) return true;
  if (OnPath(hexes_[lteIndex_], prefix)) return false;
  // Keys that extend prefix sort right after it, so the next key decides. With keys {1,5} and
  // {3,0}, prefix {3} leaves the cursor on {1,5}, and only {3,0} shows that the path is needed.
  if (lteIndex_ + 1 < n && OnPath(hexes_[lteIndex_ + 1], prefix)) return false;
  return true;
}

std::span<const uint8_t> ResolveSet::Current() const {
  if (lteIndex_ >= hexes_.size()) return {};
  return hexes_[lteIndex_];
}

std::pair<std::vector<std::vector<uint8_t>>, std::vector<std::vector<uint8_t>>>
ResolveSetBuilder::ExtractTouches() {
  // Leaves both lists empty, so a second call returns nothing until new touches arrive.
  return {std::exchange(touches_, {}), std::exchange(storageTouches_, {})};
}

ResolveSet ResolveSetBuilder::Build(bool isBinary) {
  ResolveSet rs(0, isBinary);
  auto [touches, storageTouches] = ExtractTouches();
  for (const auto& k : touches) rs.AddKey(k);
  for (const auto& k : storageTouches) rs.AddKey(k);
  for (const auto& k : codeReads_) rs.AddCodeTouch(k);
  codeReads_.clear();
  proofCodes_.clear();
  createdCodes_.clear();
  return rs;
}

}  // namespace state::trie
