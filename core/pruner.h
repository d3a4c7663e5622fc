// The history pruner: deletes old change sets and the history entries built
// from them, in database batches, on a timer while a chain manager runs.
//
// Every PruneTimeout it prunes the blocks from the last pruned one up to
// BlocksBeforePruning below the head, at most BlocksToPrune at a time, and
// keeps the last pruned number under "LastPrunedBlock" (bucket and key, 8
// bytes little-endian), saved every 5 minutes and when it stops. A failed
// run ends the loop for good, logged; the chain manager goes on.
//
// The history keys built here are the changed key followed by the encoded
// block number; the history index of this database keeps one key per
// address hash, so the "hAT" deletions find nothing while the change sets
// they describe go.
//
// Thread-safety: Start and Stop are called from one thread. The loop runs on
// a thread of its own and reads the head through BlockChainer from there.
// The database, the chain and the clock must outlive the pruner (the clock
// also its timers, by up to one period: common/mclock/timer.h).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/chan/chan.h"
#include "common/errors/error.h"
#include "common/mclock/mclock.h"
#include "core/cache_config.h"
#include "core/types/block.h"
#include "ethdb/interface.h"

namespace state::core {

// What the pruner reads of the chain.
class BlockChainer {
 public:
  virtual ~BlockChainer() = default;
  // The head block; nullptr when there is none. Called from the loop thread.
  virtual std::shared_ptr<types::Block> CurrentBlock() const = 0;
};

class Pruner {
 public:
  virtual ~Pruner() = default;
  virtual common::errors::Error Start() = 0;
  virtual void Stop() = 0;
};

class BasicPruner final : public Pruner {
 public:
  BasicPruner(const BasicPruner&) = delete;
  BasicPruner& operator=(const BasicPruner&) = delete;
  // Stops a loop that still runs.
  ~BasicPruner() override;

  // Reads the last pruned number and starts the loop. Always succeeds.
  // REQUIRES: not started before.
  common::errors::Error Start() override;
  // Asks the loop to save and end, and waits for it; returns at once when
  // the loop has already ended.
  void Stop() override;
  // Whether the loop runs: false before Start, after Stop and after a failed
  // run.
  bool Running() const;

  // 0 for a missing, empty, unreadable or shorter than 8 bytes record.
  uint64_t ReadLastPrunedBlockNum();
  // A failed write is fatal (Crit).
  void WriteLastPrunedBlockNum(uint64_t num);
  uint64_t LastPrunedBlockNum() const { return lastPruned_.load(); }

 private:
  friend std::pair<std::unique_ptr<BasicPruner>, common::errors::Error> NewBasicPruner(
      ethdb::Database&, BlockChainer&, const CacheConfig&, const common::mclock::Clock*);
  struct waitGroup;

  BasicPruner(ethdb::Database& db, BlockChainer& chain, const CacheConfig& config,
              const common::mclock::Clock& clock);
  void loop();
  // One pruning run; false when it failed and the loop must end.
  bool run();

  std::shared_ptr<waitGroup> wg_;
  common::chan::Chan<bool> stop_{1};
  ethdb::Database& db_;
  BlockChainer& chain_;
  std::atomic<uint64_t> lastPruned_{0};
  const CacheConfig config_;
  const common::mclock::Clock& clock_;
};

// Refuses a BlocksToPrune of 0 or a PruneTimeout under one second. clock
// drives the timers (the system clock when null).
std::pair<std::unique_ptr<BasicPruner>, common::errors::Error> NewBasicPruner(
    ethdb::Database& db, BlockChainer& chain, const CacheConfig& config,
    const common::mclock::Clock* clock = nullptr);

// Deletes the change sets of blocks blockNumFrom to blockNumTo (both
// included) and the account history keys they name. Walk, decoding and
// commit errors are returned; what earlier batches deleted stays deleted.
common::errors::Error Prune(ethdb::Database& db, uint64_t blockNumFrom, uint64_t blockNumTo);

// Counts the storage and intermediate-hash rows of accounts whose
// intermediate hash is empty or sits under a 32-byte key (Debug record);
// deletes nothing. Walk errors are returned.
common::errors::Error PruneStorageOfSelfDestructedAccounts(ethdb::Database& db);

// The deletions of one run, by bucket.
struct keysToRemove {
  std::vector<ethdb::Bytes> AccountHistoryKeys;        // "hAT"
  std::vector<ethdb::Bytes> StorageHistoryKeys;        // "hST"
  std::vector<ethdb::Bytes> AccountChangeSet;          // "ACS"
  std::vector<ethdb::Bytes> StorageChangeSet;          // "SCS"
  std::vector<ethdb::Bytes> StorageKeys;               // "CST"
  std::vector<ethdb::Bytes> IntermediateTrieHashKeys;  // "iTh"
};

// The most keys one database batch of batchDelete deletes.
inline constexpr size_t kPruneBatchLimit = 70000;

// Deletes every key in batches of at most kPruneBatchLimit keys, buckets in
// the order "hAT", "hST", "CST", "ACS", "SCS", "iTh". A failed deletion is
// logged (Warn) and passed over; a failed commit is returned.
common::errors::Error batchDelete(ethdb::Database& db, const keysToRemove& keys);

// Hands out the keys of a keysToRemove bucket by bucket in batchDelete's
// order, at most limit between two ResetLimit calls. The lists must outlive
// it and stay unchanged.
class limitIterator {
 public:
  struct Next {
    ethdb::ByteView key;
    std::string_view bucket;
    bool found = false;
  };

  limitIterator(const keysToRemove& k, size_t limit);

  // Nothing (found false) when the limit is reached or no key is left.
  Next GetNext();
  bool HasMore() const;
  void ResetLimit() { counter_ = 0; }

 private:
  struct Batch {
    std::string_view bucket;
    const std::vector<ethdb::Bytes>* keys;
  };
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Moves past the buckets whose keys are all handed out (empty ones
  // included), stopping at the last.
  void updateBucket();

  std::array<Batch, 6> batches_;
  size_t counter_ = 0;
  size_t currentBucket_ = kNone;  // index into batches_
  size_t currentNum_ = 0;
  size_t limit_;
};

}  // namespace state::core
