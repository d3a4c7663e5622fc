/*
 * Keeps two linked tables, key to block and block to its keys with their sizes, plus a size total
 * per generation and one overall; each change to a key has to keep them all in step. Trie events
 * turn a path into a branch or code key and pass it with the current block number to add, touch,
 * updateSize or remove. SetBlockNumber therefore has to run before the events of a block.
 * EvictToFitSize first takes whole generations out of the tables and only then calls the evicter.
 */
#include "trie/eviction.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/bytes.h"

namespace state::trie {

namespace {

// The view borrows the path's bytes, so lookups copy nothing; the maps build their own string when
// a key is inserted.
std::string_view BranchKey(Path hex) {
  return std::string_view(reinterpret_cast<const char*>(hex.data()), hex.size());
}

// A code key built on the stack when it fits (an account's path always
// does), else in spill.
class CodeKey {
 public:
  explicit CodeKey(Path hex) {
    char* p = buf_;
    if (hex.size() + 2 > sizeof buf_) {
      spill_.resize(hex.size() + 2);
      p = spill_.data();
    }
    std::copy(hex.begin(), hex.end(), p);
    p[hex.size()] = '\xC0';
    p[hex.size() + 1] = '\xDE';
    view_ = std::string_view(p, hex.size() + 2);
  }
  // view_ points into this object's own buf_ or spill_, so a copy would refer to the source's
  // storage. As a temporary argument the object lives until the call it is passed to returns.
  CodeKey(const CodeKey&) = delete;
  CodeKey& operator=(const CodeKey&) = delete;
  operator std::string_view() const { return view_; }

 private:
  char buf_[128];
  std::string spill_;
  std::string_view view_;
};

// Subtracts d from total, stopping at 0.
void Lower(int64_t& total, int64_t d) { total = total > d ? total - d : 0; }

}  // namespace

// A key that is already accounted is resized and moved, never counted twice. add and updateSize
// call each other, but only on opposite answers to whether the key is known, so the calls end.
void Eviction::generations::add(uint64_t block, std::string_view key, uint64_t size) {
  if (keyToBlockNum.find(key) != keyToBlockNum.end()) {
    updateSize(block, key, size);
    return;
  }
  generation& g = blockNumToGeneration[block];
  g.sizesByKey.emplace(key, size);
  g.totalSize += static_cast<int64_t>(size);
  totalSize += static_cast<int64_t>(size);
  keyToBlockNum.emplace(key, block);
  oldestBlockNum = std::min(oldestBlockNum, block);
}

void Eviction::generations::touch(uint64_t block, std::string_view key) {
  if (blockNumToGeneration.empty()) return;
  auto k = keyToBlockNum.find(key);
  if (k == keyToBlockNum.end()) return;
  auto old = blockNumToGeneration.find(k->second);
  if (old == blockNumToGeneration.end()) return;
  if (k->second == block) return;
  // The new generation is made first: emplacing may rehash, so old is looked
  // up again afterwards.
  generation& g = blockNumToGeneration[block];
  old = blockNumToGeneration.find(k->second);
  // The entry moves with its key string: nothing is allocated.
  auto sized = old->second.sizesByKey.find(key);
  if (sized == old->second.sizesByKey.end()) return;
  auto node = old->second.sizesByKey.extract(sized);
  const uint64_t size = node.mapped();
  Lower(old->second.totalSize, static_cast<int64_t>(size));
  g.sizesByKey.insert(std::move(node));
  g.totalSize += static_cast<int64_t>(size);
  // Only a move drops an emptied generation; remove leaves it in place until eviction reaches it.
  // The overall total stays as it is, since the size merely changes generation.
  if (old->second.sizesByKey.empty()) blockNumToGeneration.erase(old);
  k->second = block;
  oldestBlockNum = std::min(oldestBlockNum, block);
}

// Applies the size difference in the key's present generation first, then lets touch carry the
// entry with its new size to block. Going from 100 to 40 lowers both totals by 60 before the move.
void Eviction::generations::updateSize(uint64_t block, std::string_view key, uint64_t newSize) {
  auto k = keyToBlockNum.find(key);
  if (k == keyToBlockNum.end()) {
    add(block, key, newSize);
    return;
  }
  auto g = blockNumToGeneration.find(k->second);
  if (g != blockNumToGeneration.end()) {
    auto sized = g->second.sizesByKey.find(key);
    // Starting from size 0 makes the delta below the full new size.
    if (sized == g->second.sizesByKey.end()) sized = g->second.sizesByKey.emplace(key, 0).first;
    uint64_t& size = sized->second;
    int64_t delta = static_cast<int64_t>(newSize) - static_cast<int64_t>(size);
    size = newSize;
    if (delta >= 0) {
      g->second.totalSize += delta;
      totalSize += delta;
    } else {
      Lower(g->second.totalSize, -delta);
      Lower(totalSize, -delta);
    }
  }
  touch(block, key);
}

void Eviction::generations::remove(std::string_view key) {
  auto k = keyToBlockNum.find(key);
  if (k == keyToBlockNum.end()) return;
  auto g = blockNumToGeneration.find(k->second);
  if (g == blockNumToGeneration.end()) return;
  auto sized = g->second.sizesByKey.find(key);
  if (sized != g->second.sizesByKey.end()) {
    Lower(g->second.totalSize, static_cast<int64_t>(sized->second));
    Lower(totalSize, static_cast<int64_t>(sized->second));
    g->second.sizesByKey.erase(sized);
  }
  keyToBlockNum.erase(k);
}

void Eviction::BranchNodeCreated(Path hex) { generations_.add(blockNumber_, BranchKey(hex), 1); }
void Eviction::BranchNodeDeleted(Path hex) { generations_.remove(BranchKey(hex)); }
void Eviction::BranchNodeTouched(Path hex) { generations_.touch(blockNumber_, BranchKey(hex)); }
void Eviction::CodeNodeCreated(Path hex, uint64_t size) {
  generations_.add(blockNumber_, CodeKey(hex), size);
}
void Eviction::CodeNodeDeleted(Path hex) { generations_.remove(CodeKey(hex)); }
void Eviction::CodeNodeTouched(Path hex) { generations_.touch(blockNumber_, CodeKey(hex)); }
void Eviction::CodeNodeSizeChanged(Path hex, uint64_t newSize) {
  generations_.updateSize(blockNumber_, CodeKey(hex), newSize);
}

bool Eviction::EvictToFitSize(AccountEvicter& evicter, uint64_t threshold) {
  generations& gs = generations_;
  if (TotalSize() <= threshold) return false;
  std::vector<std::string> keys;
  while (TotalSize() > threshold && !gs.blockNumToGeneration.empty()) {
    // oldestBlockNum is only a lower bound, so a miss is normal: with generations 1000000 and
    // 1000002 it may still be 0.
    auto g = gs.blockNumToGeneration.find(gs.oldestBlockNum);
    if (g == gs.blockNumToGeneration.end()) {
      // Stepping one block at a time from a far lower bound would probe every
      // number in between: go straight to the oldest generation.
      uint64_t oldest = UINT64_MAX;
      for (const auto& [block, _] : gs.blockNumToGeneration) oldest = std::min(oldest, block);
      gs.oldestBlockNum = oldest;
      g = gs.blockNumToGeneration.find(oldest);
    }
    Lower(gs.totalSize, g->second.totalSize);
    while (!g->second.sizesByKey.empty()) {
      auto node = g->second.sizesByKey.extract(g->second.sizesByKey.begin());
      // The key is looked up before its string is moved into keys, which would leave nothing to
      // search for.
      if (auto k = gs.keyToBlockNum.find(node.key()); k != gs.keyToBlockNum.end()) {
        gs.keyToBlockNum.erase(k);
      }
      keys.push_back(std::move(node.key()));
    }
    gs.blockNumToGeneration.erase(g);
    // The oldest generation is gone and block numbers are unique, so the next number is still a
    // lower bound for the rest.
    ++gs.oldestBlockNum;
  }
  // char may be signed, and 0xC0 would then sort below every nibble, putting an account's code
  // after its storage in the descending walk. The casts compare bytes as unsigned.
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
    });
  });
  // The tables no longer hold these keys, so a deletion event that unloading raises for one of
  // them finds nothing to subtract and the totals stay right.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    const auto* p = reinterpret_cast<const uint8_t*>(it->data());
    evicter.EvictNode({p, it->size()});
  }
  return false;
}

std::string Eviction::DebugDump() const {
  std::string out;
  for (const auto& [block, g] : generations_.blockNumToGeneration) {
    if (g.sizesByKey.empty()) continue;
    fmt::format_to(std::back_inserter(out), "Block: {}\n", block);
    for (const auto& [key, size] : g.sizesByKey) {
      const auto* p = reinterpret_cast<const uint8_t*>(key.data());
      fmt::format_to(std::back_inserter(out), "    {}->{}\n",
                     common::Bytes2Hex(std::span<const uint8_t>(p, key.size())), size);
    }
  }
  return out;
}

}  // namespace state::trie
