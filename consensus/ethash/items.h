// The cache and the dataset of one epoch: generated at most once, kept in a
// memory-mapped dump file when a dump folder is configured (so a restart maps
// it instead of generating it), else in memory.
//
// Lifecycle: an item is made empty by newCache/newDataset, filled by its first
// generate call (concurrent callers wait for that one generation), and its
// mapping and file are released when the last reference goes.
//
// Thread-safety: generate may be called from any number of threads; the words
// are read-only once generate has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "consensus/ethash/dump.h"

namespace state::consensus::ethash {

// Sizes of the test mode (ModeTest): a 16-row cache and a 512-item dataset.
inline constexpr uint64_t testCacheBytes = 1024;
inline constexpr uint64_t testDatasetBytes = 32 * 1024;

struct cache {
  uint64_t epoch = 0;
  dumpFile dump;                   // open while the words are mapped from it
  mappedRegion mmap;               // unmapped before dump is closed
  std::vector<uint32_t> memory;    // the words when no dump holds them
  std::span<const uint32_t> cache;  // the cache's words, mapped or in memory
  std::once_flag once;

  // Generates the cache once. With a folder, maps its dump (writing it when
  // missing, damaged or of another size) and then deletes the dumps of the
  // epochs from epoch - limit down to 0; a dump that cannot be written falls
  // back to memory. Without a folder nothing touches the disk. test selects
  // testCacheBytes instead of the epoch's size.
  void generate(const std::string& dir, int limit, bool test);
};

struct dataset {
  uint64_t epoch = 0;
  dumpFile dump;
  mappedRegion mmap;
  std::vector<uint32_t> memory;
  std::span<const uint32_t> dataset;
  std::once_flag once;
  std::atomic<uint32_t> done{0};  // 1 once generate has finished, on every path

  // As cache::generate, for the full dataset ("full" dumps); the cache it is
  // made from lives only during generation. test selects testCacheBytes and
  // testDatasetBytes.
  void generate(const std::string& dir, int limit, bool test);
  bool generated() const { return done.load(std::memory_order_acquire) == 1; }
};

std::shared_ptr<cache> newCache(uint64_t epoch);
std::shared_ptr<dataset> newDataset(uint64_t epoch);

// Deletes the dumps of one kind ("cache" or "full") of the epochs from
// epoch - limit down to 0; missing files are ignored. Nothing is deleted when
// epoch - limit is negative.
void deleteOldDumps(const std::string& dir, const char* kind, uint64_t epoch, int limit);

// The light seal method: mix digest and result of a seal hash and nonce of
// block `number`, over that block's generated cache, with the block's dataset
// size (testDatasetBytes in test mode). REQUIRES: c generated for the block's
// epoch.
std::pair<common::Hash, common::Hash> sealLight(const cache& c, uint64_t number,
                                                const common::Hash& sealHash, uint64_t nonce,
                                                bool test);

// The full seal method over a generated dataset of the block's epoch.
std::pair<common::Hash, common::Hash> sealFull(const dataset& d, const common::Hash& sealHash,
                                               uint64_t nonce);

}  // namespace state::consensus::ethash
