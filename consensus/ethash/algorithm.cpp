/*
 * Computes the ethash proof-of-work data and hashes. A block number selects an epoch, which fixes
 * the cache size, the dataset size and the seed. The seed is expanded into the cache, dataset
 * items are derived from cache rows, and the two hashimoto entry points differ only in whether
 * they derive those items on demand or read them from a finished dataset. Hashing works on
 * little-endian bytes and mixing on host words, so big-endian hosts swap at each crossing. Long
 * generations run helper threads, whose shared state must outlive the last thread using it.
 */
#include "consensus/ethash/algorithm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "log/log.h"
#include "metrics/thread.h"

namespace state::consensus::ethash {
namespace {

using Clock = std::chrono::steady_clock;

// The product of two 64-bit values can need 128 bits; the remainder is below m and fits 64 again.
uint64_t mulMod(uint64_t a, uint64_t b, uint64_t m) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}

// Square and multiply, lowest exponent bit first. For 3^5 mod 7: r becomes 3, base goes 3, 2, 4,
// and the last set bit gives 3 * 4 mod 7 = 5.
uint64_t powMod(uint64_t base, uint64_t exp, uint64_t m) {
  uint64_t r = 1;
  base %= m;
  while (exp != 0) {
    if (exp & 1) r = mulMod(r, base, m);
    base = mulMod(base, base, m);
    exp >>= 1;
  }
  return r;
}

// How many rows ahead the memory-hard pass fetches the row it will mix in.
constexpr uint32_t kPrefetchRows = 4;

// The first twelve primes as Miller-Rabin bases decide every n below 3.3e24.
constexpr uint64_t kBases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};

// A row as host words: the little-endian image read in place.
inline const uint32_t* row(std::span<const uint32_t> words, uint32_t i) {
  // There is no bounds check: callers reduce i modulo the row count first.
  return words.data() + static_cast<size_t>(i) * hashWords;
}

// Tells the waiting caller that the detached workers of one generation are
// finished; shared with them so none touches the caller's frame afterwards.
struct waitGroup {
  std::mutex mu;
  std::condition_variable cv;
  // Set before the workers start, and guarded by mu from then on.
  int pending = 0;

  void done() {
    std::lock_guard<std::mutex> lock(mu);
    if (--pending == 0) cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return pending == 0; });
  }
};

}  // namespace

// Miller-Rabin with fixed bases, so the answer is deterministic for every 64-bit n.
bool isPrime(uint64_t n) {
  if (n < 2) return false;
  for (uint64_t p : kBases) {
    // Settles the small n and the multiples of a base. What passes is odd and above 37, so no base
    // is zero modulo n below.
    if (n % p == 0) return n == p;
  }
  // Write n - 1 as d * 2^s with d odd; n = 41 gives d = 5, s = 3.
  uint64_t d = n - 1;
  int s = 0;
  while ((d & 1) == 0) {
    d >>= 1;
    ++s;
  }
  for (uint64_t a : kBases) {
    uint64_t x = powMod(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool composite = true;
    // Square up to s - 1 times, looking for n - 1. For n = 41 and base 2, x starts at 32 and 32 *
    // 32 mod 41 = 40, so this base does not prove 41 composite.
    for (int r = 1; r < s; ++r) {
      x = mulMod(x, x, n);
      if (x == n - 1) {
        composite = false;
        break;
      }
    }
    if (composite) return false;
  }
  return true;
}

// Finds the largest fitting size whose row count is prime. Stepping down by two rows keeps the
// count's parity, so an odd start never tests an even count: 15 rows fail, 13 pass, and the size
// shrinks by two rows.
uint64_t calcCacheSize(uint64_t epoch) {
  uint64_t size = cacheInitBytes + cacheGrowthBytes * epoch - hashBytes;
  while (!isPrime(size / hashBytes)) size -= 2 * hashBytes;
  return size;
}

// The same search as calcCacheSize, but counted in units of mixBytes, so here the number of
// mix-sized pages is prime.
uint64_t calcDatasetSize(uint64_t epoch) {
  uint64_t size = datasetInitBytes + datasetGrowthBytes * epoch - mixBytes;
  while (!isPrime(size / mixBytes)) size -= 2 * mixBytes;
  return size;
}

uint64_t cacheSize(uint64_t block) {
  const uint64_t epoch = block / epochLength;
  // Epochs from maxEpoch on lie past the end of the table and are searched for on each call.
  return epoch < maxEpoch ? cacheSizes[epoch] : calcCacheSize(epoch);
}

uint64_t datasetSize(uint64_t block) {
  const uint64_t epoch = block / epochLength;
  return epoch < maxEpoch ? datasetSizes[epoch] : calcDatasetSize(epoch);
}

// Hashes the seed over itself once per completed epoch, so the cost grows with the block number.
// Blocks of the first epoch get the default Hash.
common::Hash seedHash(uint64_t block) {
  common::Hash seed;
  if (block < epochLength) return seed;
  auto keccak256 = makeHasher(crypto::keccak::NewKeccak256());
  for (uint64_t i = 0; i < block / epochLength; ++i) {
    keccak256(seed.data(), std::span<const uint8_t>(seed.data(), 32));
  }
  return seed;
}

// Reverses the bytes within each word, 0x11223344 becoming 0x44332211; a second call restores
// them.
void swap(std::span<uint32_t> words) {
  for (uint32_t& w : words) w = __builtin_bswap32(w);
}

// Fills dest with the cache for seed, as host words. dest must hold at least one row, since the
// first hash is written unconditionally; epoch is used only for logging.
void generateCache(std::span<uint32_t> dest, uint64_t epoch, std::span<const uint8_t, 32> seed) {
  auto logger = log::New("epoch", epoch);
  const auto start = Clock::now();

  // The progress reporter outlives this call when it is slow to wake, so what
  // it reads is shared with it rather than kept on this frame.
  struct progressState {
    std::atomic<uint32_t> progress{0};
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<progressState>();
  const uint32_t rows = static_cast<uint32_t>(dest.size() / hashWords);
  metrics::StartThread([state, logger, rows, start] {
    std::unique_lock<std::mutex> lock(state->mu);
    // Wakes every three seconds to report; the predicate ends the loop as soon as done is set.
    while (!state->cv.wait_until(lock, Clock::now() + std::chrono::seconds(3),
                                 [&] { return state->done; })) {
      // Each row counts once in the chain and once per round, so with three rounds the total is 4
      // * rows. For 1000 rows, 2000 steps give 200000 / 1000 / 4 = 50.
      const uint32_t percentage = state->progress.load() * 100u / rows / 4u;
      logger->Info("Generating ethash verification cache", "percentage", percentage, "elapsed",
                   common::PrettyDuration(Clock::now() - start));
    }
  });

  auto* bytes = reinterpret_cast<uint8_t*>(dest.data());
  auto keccak512 = makeHasher(crypto::keccak::NewKeccak512());

  // A sequential chain of rows from the seed.
  keccak512(bytes, seed);
  for (uint32_t i = 1; i < rows; ++i) {
    keccak512(bytes + static_cast<size_t>(i) * hashBytes,
              std::span<const uint8_t>(bytes + static_cast<size_t>(i - 1) * hashBytes, hashBytes));
    // Relaxed order is enough, as the counter only feeds the progress message.
    state->progress.fetch_add(1, std::memory_order_relaxed);
  }

  // The memory-hard rounds: each row is rehashed from its predecessor mixed
  // with a row picked by its own first word.
  uint64_t temp[8];
  // Rows are overwritten in place, so the order matters: row j sees its predecessor already
  // updated, and the picked row may be from this round or the last.
  for (int round = 0; round < cacheRounds; ++round) {
    for (uint32_t j = 0; j < rows; ++j) {
      // The row a few steps ahead will mix in the row its first word names:
      // fetch that one now, as the hash chain gives the memory time. (A row
      // rewritten before its turn only makes the hint stale.)
      const uint32_t ahead = (j + kPrefetchRows) % rows;
      uint32_t aheadFirst;
      std::memcpy(&aheadFirst, bytes + static_cast<size_t>(ahead) * hashBytes, 4);
      if constexpr (std::endian::native == std::endian::big) {
        aheadFirst = __builtin_bswap32(aheadFirst);
      }
      // Both lines: a row straddles two of them unless the words are aligned.
      const uint8_t* wanted = bytes + static_cast<size_t>(aheadFirst % rows) * hashBytes;
      // Only a hint: the prefetches cannot change the result.
      __builtin_prefetch(wanted);
      __builtin_prefetch(wanted + hashBytes - 1);
      // Adding rows before subtracting avoids unsigned wrap-around: with 10 rows, row 0 takes row
      // 9 as its predecessor.
      const uint32_t src = (j + rows - 1) % rows;
      uint32_t first;
      std::memcpy(&first, bytes + static_cast<size_t>(j) * hashBytes, 4);
      // The picking word is defined as little-endian, so all hosts must choose the same row.
      if constexpr (std::endian::native == std::endian::big) first = __builtin_bswap32(first);
      const uint32_t x = first % rows;
      const uint8_t* a = bytes + static_cast<size_t>(src) * hashBytes;
      const uint8_t* b = bytes + static_cast<size_t>(x) * hashBytes;
      for (int k = 0; k < 8; ++k) {
        uint64_t wa, wb;
        std::memcpy(&wa, a + 8 * k, 8);
        std::memcpy(&wb, b + 8 * k, 8);
        temp[k] = wa ^ wb;
      }
      keccak512(bytes + static_cast<size_t>(j) * hashBytes,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(temp), hashBytes));
      state->progress.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // Only now may the words be turned to host order, because the rounds above hash the byte image.
  if constexpr (std::endian::native == std::endian::big) swap(dest);

  {
    // Setting done under the lock keeps the reporter from missing the wake-up between testing the
    // predicate and going to sleep.
    std::lock_guard<std::mutex> lock(state->mu);
    state->done = true;
  }
  state->cv.notify_all();

  const auto elapsed = Clock::now() - start;
  if (elapsed > std::chrono::seconds(3)) {
    logger->Info("Generated ethash verification cache", "elapsed", common::PrettyDuration(elapsed));
  } else {
    logger->Debug("Generated ethash verification cache", "elapsed",
                  common::PrettyDuration(elapsed));
  }
}

// Derives one item from the cache alone, so items can be made in any order. The result is the
// little-endian byte image, not host words.
std::array<uint8_t, 64> generateDatasetItem(std::span<const uint32_t> cache, uint32_t index,
                                            hasher& keccak512) {
  const uint32_t rows = static_cast<uint32_t>(cache.size() / hashWords);

  uint32_t mix[hashWords];
  std::memcpy(mix, row(cache, index % rows), hashBytes);
  // Items whose indexes share a starting row would otherwise begin alike: with 1000 rows, 3 and
  // 1003 both start from row 3.
  mix[0] ^= index;
  if constexpr (std::endian::native == std::endian::big) swap(mix);
  auto* mixBytesPtr = reinterpret_cast<uint8_t*>(mix);
  keccak512(mixBytesPtr, std::span<const uint8_t>(mixBytesPtr, hashBytes));
  if constexpr (std::endian::native == std::endian::big) swap(mix);

  for (uint32_t i = 0; i < datasetParents; ++i) {
    // The choice depends on the mix as changed by the earlier parents, so these steps cannot be
    // reordered.
    const uint32_t parent = fnv(index ^ i, mix[i % hashWords]) % rows;
    fnvHash(mix, std::span<const uint32_t>(row(cache, parent), hashWords));
  }

  if constexpr (std::endian::native == std::endian::big) swap(mix);
  std::array<uint8_t, 64> item;
  keccak512(item.data(), std::span<const uint8_t>(mixBytesPtr, hashBytes));
  return item;
}

void generateDataset(std::span<uint32_t> dest, uint64_t epoch, std::span<const uint32_t> cache) {
  auto logger = log::New("epoch", epoch);
  const auto start = Clock::now();

  const uint64_t size = dest.size() * 4;
  const uint32_t items = static_cast<uint32_t>(size / hashBytes);
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // Items per worker, rounded up so that none is left over. For 6400 bytes (100 items) and 8
  // threads this is 6911 / 512 = 13; the last worker starts at 91 and is cut off at 100.
  const uint32_t batch =
      static_cast<uint32_t>((size + hashBytes * threads - 1) / (hashBytes * threads));
  // A dataset below 6400 bytes would make the reporting step zero; such a
  // dataset reports after every item instead of dividing by zero.
  const uint32_t percent = std::max<uint64_t>(1, size / 6400);

  auto group = std::make_shared<waitGroup>();
  group->pending = static_cast<int>(threads);
  std::atomic<uint32_t> progress{0};
  for (unsigned id = 0; id < threads; ++id) {
    // Borrowing progress, logger and start from this frame relies on the wait below, so
    // group->done() must stay a worker's last step. Workers write separate ranges of dest and need
    // no lock.
    metrics::StartThread([=, &progress, &logger, &start] {
      auto keccak512 = makeHasher(crypto::keccak::NewKeccak512());
      const uint64_t first = static_cast<uint64_t>(id) * batch;
      // With few items a late worker can have first at or beyond limit; both steps below then do
      // nothing.
      const uint64_t limit = std::min<uint64_t>(first + batch, items);
      auto advance = [&] {
        const uint32_t status = progress.fetch_add(1, std::memory_order_relaxed) + 1;
        // fetch_add gives every item its own count, so exactly one worker reports each step.
        if (status % percent == 0) {
          logger->Info("Generating DAG in progress", "percentage",
                       static_cast<uint64_t>(status) * 100 / items, "elapsed",
                       common::PrettyDuration(Clock::now() - start));
        }
      };
      // Two items at a time, side by side; an odd last one alone.
      uint64_t index = first;
      // For a range of 0 to 5 this makes the pairs 0-1 and 2-3, leaving item 4 to the single step.
      for (; index + 1 < limit; index += 2) {
        uint32_t* out = dest.data() + index * hashWords;
        generateDatasetItemPair(cache, static_cast<uint32_t>(index), keccak512, out);
        advance();
        advance();
      }
      if (index < limit) {
        const auto item = generateDatasetItem(cache, static_cast<uint32_t>(index), keccak512);
        uint32_t* out = dest.data() + index * hashWords;
        std::memcpy(out, item.data(), hashBytes);
        if constexpr (std::endian::native == std::endian::big) {
          swap(std::span<uint32_t>(out, hashWords));
        }
        advance();
      }
      group->done();
    });
  }
  group->wait();
}

// Gives the same items as two generateDatasetItem calls for index and index + 1, but as host words
// written straight to out. Interleaving two independent mixes lets their cache reads overlap. out
// serves as the working space too and must not overlap the cache.
void generateDatasetItemPair(std::span<const uint32_t> cache, uint32_t index, hasher& keccak512,
                             uint32_t out[32]) {
  const uint32_t rows = static_cast<uint32_t>(cache.size() / hashWords);
  const uint32_t indexB = index + 1;
  uint32_t* mixA = out;
  uint32_t* mixB = out + hashWords;
  std::memcpy(mixA, row(cache, index % rows), hashBytes);
  std::memcpy(mixB, row(cache, indexB % rows), hashBytes);
  mixA[0] ^= index;
  mixB[0] ^= indexB;
  auto* bytesA = reinterpret_cast<uint8_t*>(mixA);
  auto* bytesB = reinterpret_cast<uint8_t*>(mixB);
  if constexpr (std::endian::native == std::endian::big) swap(std::span<uint32_t>(out, 32));
  keccak512(bytesA, std::span<const uint8_t>(bytesA, hashBytes));
  keccak512(bytesB, std::span<const uint8_t>(bytesB, hashBytes));
  if constexpr (std::endian::native == std::endian::big) swap(std::span<uint32_t>(out, 32));

  for (uint32_t i = 0; i < datasetParents; ++i) {
    // Each mix picks its own parent; nothing flows between A and B.
    const uint32_t parentA = fnv(index ^ i, mixA[i % hashWords]) % rows;
    const uint32_t parentB = fnv(indexB ^ i, mixB[i % hashWords]) % rows;
    const uint32_t* rowA = row(cache, parentA);
    const uint32_t* rowB = row(cache, parentB);
    for (size_t k = 0; k < hashWords; ++k) {
      mixA[k] = fnv(mixA[k], rowA[k]);
      mixB[k] = fnv(mixB[k], rowB[k]);
    }
  }

  if constexpr (std::endian::native == std::endian::big) swap(std::span<uint32_t>(out, 32));
  keccak512(bytesA, std::span<const uint8_t>(bytesA, hashBytes));
  keccak512(bytesB, std::span<const uint8_t>(bytesB, hashBytes));
  if constexpr (std::endian::native == std::endian::big) swap(std::span<uint32_t>(out, 32));
}

// Recomputes each requested pair of items from the cache: little memory, much hashing. size is the
// byte size of the full dataset, not of the cache.
std::pair<common::Hash, common::Hash> hashimotoLight(uint64_t size, std::span<const uint32_t> cache,
                                                     std::span<const uint8_t, 32> hash,
                                                     uint64_t nonce) {
  auto keccak512 = makeHasher(crypto::keccak::NewKeccak512());
  return hashimoto(hash, nonce, size, [&](uint32_t index, uint32_t* out) {
    generateDatasetItemPair(cache, index, keccak512, out);
  });
}

// Copies the requested pair of items from the finished dataset, whose own length supplies the
// size. The words must be in host order, as generateDataset leaves them.
std::pair<common::Hash, common::Hash> hashimotoFull(std::span<const uint32_t> dataset,
                                                    std::span<const uint8_t, 32> hash,
                                                    uint64_t nonce) {
  return hashimoto(hash, nonce, dataset.size() * 4, [&](uint32_t index, uint32_t* out) {
    std::memcpy(out, dataset.data() + static_cast<size_t>(index) * hashWords, 2 * hashBytes);
  });
}

}  // namespace state::consensus::ethash
