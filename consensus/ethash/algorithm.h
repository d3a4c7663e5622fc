// The proof-of-work function, revision 23: epoch sizes, seed hashes, the
// verification cache, the full dataset and the hashimoto mix in its light form
// (dataset items computed from the cache) and full form (items read from the
// dataset).
//
// A cache or dataset is a list of 32-bit words whose byte image is the
// little-endian form of the words, so a cache row or dataset item is 64 bytes
// = 16 words.
//
// Thread-safety: every function may be called from any thread. A generated
// cache or dataset is only read afterwards, so any number of hashimotoLight
// and hashimotoFull calls may share it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "common/types.h"
#include "crypto/keccak/keccak.h"

namespace state::consensus::ethash {

inline constexpr uint64_t epochLength = 30000;         // blocks per epoch
inline constexpr uint64_t cacheInitBytes = 1ULL << 24;   // cache size base
inline constexpr uint64_t cacheGrowthBytes = 1ULL << 17; // cache growth per epoch
inline constexpr uint64_t datasetInitBytes = 1ULL << 30; // dataset size base
inline constexpr uint64_t datasetGrowthBytes = 1ULL << 23;  // dataset growth per epoch
inline constexpr uint64_t mixBytes = 128;                // width of the mix
inline constexpr uint64_t hashBytes = 64;                // one cache row or dataset item
inline constexpr uint64_t hashWords = 16;                // 32-bit words per row or item
inline constexpr uint32_t datasetParents = 256;          // cache rows mixed into one item
inline constexpr int cacheRounds = 3;                    // rounds of the memory-hard pass
inline constexpr int loopAccesses = 64;                  // dataset accesses per hash
inline constexpr uint64_t maxEpoch = 2048;               // epochs covered by the tables
inline constexpr int algorithmRevision = 23;             // written into dump file names

// The sizes in bytes for epochs 0 to maxEpoch - 1, equal to calcCacheSize and
// calcDatasetSize of each epoch (kept as tables: the rule costs a primality
// search per epoch).
extern const uint64_t cacheSizes[maxEpoch];
extern const uint64_t datasetSizes[maxEpoch];

// Exact primality of a 64-bit number (deterministic Miller-Rabin).
bool isPrime(uint64_t n);

// The largest 2^24 + 2^17 * epoch - 64 - 128k whose row count (/ 64) is prime.
uint64_t calcCacheSize(uint64_t epoch);
// The largest 2^30 + 2^23 * epoch - 128 - 256k whose mix count (/ 128) is prime.
uint64_t calcDatasetSize(uint64_t epoch);

// The verification cache and dataset sizes in bytes of a block's epoch:
// looked up below maxEpoch, computed beyond.
uint64_t cacheSize(uint64_t block);
uint64_t datasetSize(uint64_t block);

// 32 zero bytes with Keccak-256 applied in place block / epochLength times.
common::Hash seedHash(uint64_t block);

// (a * 16777619) xor b modulo 2^32: the non-associative mixing step.
constexpr uint32_t fnv(uint32_t a, uint32_t b) { return (a * 0x01000193u) ^ b; }

// mix[i] = fnv(mix[i], data[i]) for every index of mix.
// REQUIRES: data.size() >= mix.size().
inline void fnvHash(std::span<uint32_t> mix, std::span<const uint32_t> data) {
  for (size_t i = 0; i < mix.size(); ++i) mix[i] = fnv(mix[i], data[i]);
}

// Reverses the bytes of every 4-byte word, turning the little-endian byte
// image into host words on a big-endian host (and back).
void swap(std::span<uint32_t> words);

// A reusable Keccak digest: each call resets the sponge, absorbs data and
// writes the digest into the first Size() bytes of dest. dest may overlap data
// (the whole input is absorbed before anything is written). One hasher per
// thread.
class hasher {
 public:
  explicit hasher(crypto::keccak::Sponge sponge) : sponge_(sponge) {}
  // REQUIRES: dest holds at least Size() bytes.
  void operator()(uint8_t* dest, std::span<const uint8_t> data) {
    sponge_.Reset();
    sponge_.Write(data);
    sponge_.Read(std::span<uint8_t>(dest, sponge_.Size()));
  }
  size_t Size() const { return sponge_.Size(); }

 private:
  crypto::keccak::Sponge sponge_;
};

// A hasher over a fresh sponge (NewKeccak256 or NewKeccak512). The sponge type
// always has a read-out, so this cannot fail.
inline hasher makeHasher(crypto::keccak::Sponge sponge) { return hasher(sponge); }

// Fills dest with the cache of an epoch from its seed hash: a sequential
// Keccak-512 chain of rows, then cacheRounds rounds of the memory-hard pass.
// Logs "Generating ethash verification cache" every 3 seconds while it runs,
// and "Generated ethash verification cache" at Info when it took more than 3
// seconds, else at Debug. REQUIRES: dest.size() is a multiple of hashWords
// and not empty.
void generateCache(std::span<uint32_t> dest, uint64_t epoch, std::span<const uint8_t, 32> seed);

// One 64-byte dataset item, mixed from datasetParents rows of the cache.
// REQUIRES: cache holds at least one row; keccak512 is a Keccak-512 hasher.
std::array<uint8_t, 64> generateDatasetItem(std::span<const uint32_t> cache, uint32_t index,
                                            hasher& keccak512);

// Fills dest (items of 16 words each) from the cache, one thread per logical
// processor, while the caller waits. Logs "Generating DAG in progress" after
// every hundredth of the items. REQUIRES: dest.size() is a multiple of
// hashWords.
void generateDataset(std::span<uint32_t> dest, uint64_t epoch, std::span<const uint32_t> cache);

// The mix digest and the result of a seal hash and nonce over a dataset of
// `size` bytes. lookup(index, out) writes the 64-byte items index and
// index + 1 as 32 words (index is even): the two items of one access are
// independent, so a lookup may compute them side by side.
// REQUIRES: size / mixBytes is at least 1 and fits 32 bits.
template <class Lookup>
std::pair<common::Hash, common::Hash> hashimoto(std::span<const uint8_t, 32> hash, uint64_t nonce,
                                                uint64_t size, Lookup&& lookup) {
  const uint32_t rows = static_cast<uint32_t>(size / mixBytes);

  // Seed: Keccak-512 of the hash and the little-endian nonce.
  uint8_t seed[64 + 32];  // the seed, then the compressed mix for the result
  std::memcpy(seed, hash.data(), 32);
  for (int i = 0; i < 8; ++i) seed[32 + i] = static_cast<uint8_t>(nonce >> (8 * i));
  auto keccak512 = makeHasher(crypto::keccak::NewKeccak512());
  keccak512(seed, std::span<const uint8_t>(seed, 40));

  uint32_t seedWords[16];
  std::memcpy(seedWords, seed, 64);
  if constexpr (std::endian::native == std::endian::big) swap(seedWords);
  const uint32_t head = seedWords[0];

  uint32_t mix[32];
  for (int i = 0; i < 32; ++i) mix[i] = seedWords[i % 16];

  uint32_t temp[32];
  for (uint32_t i = 0; i < static_cast<uint32_t>(loopAccesses); ++i) {
    const uint32_t parent = fnv(i ^ head, mix[i % 32]) % rows;
    lookup(2 * parent, temp);
    fnvHash(mix, temp);
  }
  for (int i = 0; i < 32; i += 4) {
    mix[i / 4] = fnv(fnv(fnv(mix[i], mix[i + 1]), mix[i + 2]), mix[i + 3]);
  }
  if constexpr (std::endian::native == std::endian::big) swap(std::span<uint32_t>(mix, 8));

  std::pair<common::Hash, common::Hash> out;
  std::memcpy(out.first.data(), mix, 32);
  std::memcpy(seed + 64, mix, 32);
  auto keccak256 = makeHasher(crypto::keccak::NewKeccak256());
  keccak256(out.second.data(), std::span<const uint8_t>(seed, 96));
  return out;
}

// Items index and index + 1 as generateDatasetItem makes them, as 32 host
// words, with the two chains of cache reads interleaved so their memory
// latencies overlap.
void generateDatasetItemPair(std::span<const uint32_t> cache, uint32_t index, hasher& keccak512,
                             uint32_t out[32]);

// hashimoto with each item computed from the cache; `size` is the epoch's
// dataset size in bytes.
std::pair<common::Hash, common::Hash> hashimotoLight(uint64_t size, std::span<const uint32_t> cache,
                                                     std::span<const uint8_t, 32> hash,
                                                     uint64_t nonce);

// hashimoto with the items read from a generated dataset.
std::pair<common::Hash, common::Hash> hashimotoFull(std::span<const uint32_t> dataset,
                                                    std::span<const uint8_t, 32> hash,
                                                    uint64_t nonce);

}  // namespace state::consensus::ethash
