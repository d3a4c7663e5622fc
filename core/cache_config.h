// The chain manager's settings record, shared by the manager and the history
// pruner it may start.
#pragma once

#include <chrono>
#include <cstdint>

namespace state::core {

struct CacheConfig {
  bool Disabled = false;  // no history pruner when true
  int64_t TrieCleanLimit = 0;
  bool TrieCleanNoPrefetch = false;
  int64_t TrieDirtyLimit = 0;
  std::chrono::nanoseconds TrieTimeLimit{0};
  // The newest blocks the pruner never touches, the most blocks it prunes
  // in one run, and the period of its runs.
  uint64_t BlocksBeforePruning = 0;
  uint64_t BlocksToPrune = 0;
  std::chrono::nanoseconds PruneTimeout{0};
  uint64_t ArchiveSyncInterval = 0;
  bool DownloadOnly = false;  // no lookups, receipts, preimages or trie state
  bool NoHistory = false;
};

// The settings used when a manager is given none.
CacheConfig DefaultCacheConfig();

}  // namespace state::core
