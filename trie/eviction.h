// Eviction by block generations: the observer that keeps the trie within a
// size limit.
//
// Every branch node and every account's loaded code is accounted in the
// generation of the block in which it was last created or touched: a branch
// under its path with size 1, code under the account's path followed by the
// bytes 0xC0 0xDE with the code's length (nibbles are below 16, so the two
// kinds of keys never meet). EvictToFitSize hands whole generations, oldest
// first, back to the trie for unloading until the total fits the threshold.
//
// Thread-safety: none of its own; the trie's lock covers it (events arrive
// inside trie operations).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "trie/observer.h"

namespace state::trie {

// What unloads: a path names a branch, a path followed by 0xC0 0xDE the code
// of the account at that path.
class AccountEvicter {
 public:
  virtual ~AccountEvicter() = default;  // tries, binary ones too, are deleted as Trie
  virtual void EvictNode(std::span<const uint8_t> hex) = 0;
};

class Eviction final : public NoopObserver {
 public:
  void SetBlockNumber(uint64_t n) { blockNumber_ = n; }
  uint64_t BlockNumber() const { return blockNumber_; }

  void BranchNodeCreated(Path hex) override;
  void BranchNodeDeleted(Path hex) override;
  void BranchNodeTouched(Path hex) override;
  void CodeNodeCreated(Path hex, uint64_t size) override;
  void CodeNodeDeleted(Path hex) override;
  void CodeNodeTouched(Path hex) override;
  void CodeNodeSizeChanged(Path hex, uint64_t newSize) override;

  // When the total exceeds threshold, drops whole generations, oldest first,
  // until it does not (or none is left), then unloads their keys through
  // evicter in descending byte order, so descendants go before their
  // ancestors and an account's code before its storage. Always false.
  bool EvictToFitSize(AccountEvicter& evicter, uint64_t threshold);

  uint64_t TotalSize() const { return static_cast<uint64_t>(generations_.totalSize); }
  // Number of accounted keys.
  uint64_t NumberOf() const { return generations_.keyToBlockNum.size(); }
  // Number of generations, the empty ones included (for tests).
  size_t GenerationCount() const { return generations_.blockNumToGeneration.size(); }
  // "Block: %v\n" per generation holding keys, then "    %x->%v\n" per key and
  // size; in no fixed order.
  std::string DebugDump() const;

 private:
  // Looked up by views: a touch, the most frequent event, finds its key
  // without building a string.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view k) const noexcept { return std::hash<std::string_view>{}(k); }
  };
  template <class V>
  using KeyMap = std::unordered_map<std::string, V, KeyHash, std::equal_to<>>;

  struct generation {
    KeyMap<uint64_t> sizesByKey;
    int64_t totalSize = 0;
  };
  struct generations {
    std::unordered_map<uint64_t, generation> blockNumToGeneration;
    KeyMap<uint64_t> keyToBlockNum;
    // A lower bound of the block numbers of all generations.
    uint64_t oldestBlockNum = 0;
    int64_t totalSize = 0;

    void add(uint64_t block, std::string_view key, uint64_t size);
    void touch(uint64_t block, std::string_view key);
    void updateSize(uint64_t block, std::string_view key, uint64_t newSize);
    void remove(std::string_view key);
  };

  uint64_t blockNumber_ = 0;
  generations generations_;
};

inline Eviction NewEviction() { return Eviction(); }

}  // namespace state::trie
