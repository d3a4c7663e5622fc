#include "consensus/ethash/items.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "consensus/ethash/algorithm.h"
#include "log/log.h"

namespace state::consensus::ethash {
namespace {

// A dump whose word count differs from the epoch's size would be read past
// its end; it is rejected like a foreign one and written again.
inline constexpr common::errors::FixedError ErrDumpSize{"invalid dump size"};

std::string dumpPath(const std::string& dir, const char* kind, const common::Hash& seed) {
  return (std::filesystem::path(dir) / dumpName(kind, seed)).string();
}

struct mapped {
  mappedFile file;
  bool loaded = false;  // an existing dump, not a new one
};

// Maps the dump at path when it holds exactly `size` bytes of words, else
// writes it anew with fill. An error in the result means neither worked and
// the caller computes the words in memory.
mapped mapOrWrite(std::string_view what, uint64_t epoch, const std::string& path, uint64_t size,
                  const std::function<void(std::span<uint32_t>)>& fill) {
  auto logger = log::New("epoch", epoch);
  mapped r;
  r.file = memoryMap(path);
  if (!r.file.err && r.file.words.size() != size / 4) {
    r.file = mappedFile();
    r.file.err = ErrDumpSize;
  }
  if (!r.file.err) {
    logger->Debug(fmt::format("Loaded old ethash {} from disk", what));
    r.loaded = true;
    return r;
  }
  logger->Debug(fmt::format("Failed to load old ethash {}", what), "err", r.file.err);
  r.file = memoryMapAndGenerate(path, size, fill);
  if (r.file.err) {
    logger->Error(fmt::format("Failed to generate mapped ethash {}", what), "err", r.file.err);
  }
  return r;
}

// The fields of a cache or dataset that hold its words.
struct itemStorage {
  dumpFile& dump;
  mappedRegion& mmap;
  std::vector<uint32_t>& memory;
  std::span<const uint32_t>& words;
};

// Fills an item's words: from the dump in dir when there is one (mapped as
// found, or written anew with fill and then the older dumps of the kind
// deleted), else in memory with fill.
void produce(std::string_view what, const char* kind, uint64_t epoch, const common::Hash& seed,
             const std::string& dir, int limit, uint64_t size,
             const std::function<void(std::span<uint32_t>)>& fill, itemStorage item) {
  if (!dir.empty()) {
    mapped r = mapOrWrite(what, epoch, dumpPath(dir, kind, seed), size, fill);
    if (!r.file.err) {
      item.dump = std::move(r.file.dump);
      item.mmap = std::move(r.file.mmap);
      item.words = r.file.words;
      if (r.loaded) return;
    }
  }
  if (item.words.empty()) {
    item.memory.assign(size / 4, 0);
    fill(item.memory);
    item.words = std::span<const uint32_t>(item.memory);
  }
  if (!dir.empty()) deleteOldDumps(dir, kind, epoch, limit);
}

}  // namespace

std::shared_ptr<cache> newCache(uint64_t epoch) {
  auto c = std::make_shared<cache>();
  c->epoch = epoch;
  return c;
}

std::shared_ptr<dataset> newDataset(uint64_t epoch) {
  auto d = std::make_shared<dataset>();
  d->epoch = epoch;
  return d;
}

void deleteOldDumps(const std::string& dir, const char* kind, uint64_t epoch, int limit) {
  // Signed, so an epoch below the limit has nothing to delete rather than an
  // unsigned wrap into an endless range.
  const int64_t last = static_cast<int64_t>(epoch) - limit;
  if (last < 0) return;
  // The seeds are walked upwards so each is one hash from the previous.
  common::Hash seed;
  auto keccak256 = makeHasher(crypto::keccak::NewKeccak256());
  for (int64_t ep = 0; ep <= last; ++ep) {
    std::remove(dumpPath(dir, kind, seed).c_str());
    keccak256(seed.data(), std::span<const uint8_t>(seed.data(), 32));
  }
}

void cache::generate(const std::string& dir, int limit, bool test) {
  std::call_once(once, [&] {
    const uint64_t block = epoch * epochLength + 1;
    const uint64_t size = test ? testCacheBytes : cacheSize(block);
    const common::Hash seed = seedHash(block);
    const std::span<const uint8_t, 32> seedBytes(seed.data(), 32);
    auto fill = [&](std::span<uint32_t> words) { generateCache(words, epoch, seedBytes); };
    produce("cache", "cache", epoch, seed, dir, limit, size, fill, {dump, mmap, memory, cache});
  });
}

void dataset::generate(const std::string& dir, int limit, bool test) {
  std::call_once(once, [&] {
    struct markDone {
      std::atomic<uint32_t>& flag;
      ~markDone() { flag.store(1, std::memory_order_release); }
    } finished{done};

    const uint64_t block = epoch * epochLength + 1;
    const uint64_t csize = test ? testCacheBytes : cacheSize(block);
    const uint64_t dsize = test ? testDatasetBytes : datasetSize(block);
    const common::Hash seed = seedHash(block);
    // The cache is made only when the dataset has to be computed.
    std::vector<uint32_t> cacheWords;
    auto fill = [&](std::span<uint32_t> words) {
      if (cacheWords.empty()) {
        cacheWords.assign(csize / 4, 0);
        generateCache(cacheWords, epoch, std::span<const uint8_t, 32>(seed.data(), 32));
      }
      generateDataset(words, epoch, cacheWords);
    };
    produce("dataset", "full", epoch, seed, dir, limit, dsize, fill,
            {dump, mmap, memory, dataset});
  });
}

std::pair<common::Hash, common::Hash> sealLight(const cache& c, uint64_t number,
                                                const common::Hash& sealHash, uint64_t nonce,
                                                bool test) {
  const uint64_t size = test ? testDatasetBytes : datasetSize(number);
  return hashimotoLight(size, c.cache, std::span<const uint8_t, 32>(sealHash.data(), 32), nonce);
}

std::pair<common::Hash, common::Hash> sealFull(const dataset& d, const common::Hash& sealHash,
                                               uint64_t nonce) {
  return hashimotoFull(d.dataset, std::span<const uint8_t, 32>(sealHash.data(), 32), nonce);
}

}  // namespace state::consensus::ethash
