// The verification cache and the light hash against their bounds: the same
// Keccak-512 calls (and, for the hash, the same FNV rounds) in a bare loop
// without the memory-hard reads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "consensus/ethash/algorithm.h"

namespace {

using namespace state::consensus::ethash;

const uint64_t kCacheBytes = cacheSizes[0];
const uint32_t kRows = static_cast<uint32_t>(kCacheBytes / hashBytes);

std::span<const uint8_t, 32> zeroSeed() {
  static const std::array<uint8_t, 32> seed{};
  return seed;
}

void BM_GenerateCache(benchmark::State& st) {
  std::vector<uint32_t> cache(kCacheBytes / 4);
  for (auto _ : st) {
    generateCache(cache, 0, zeroSeed());
    benchmark::DoNotOptimize(cache.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kCacheBytes));
}

// The bound: the cache's Keccak-512 calls (one per row, then one per row in
// each round) over 64-byte inputs, chained in one buffer.
void BM_GenerateCache_peer(benchmark::State& st) {
  auto keccak512 = makeHasher(state::crypto::keccak::NewKeccak512());
  uint8_t buf[64] = {};
  const uint64_t calls = static_cast<uint64_t>(kRows) * (1 + cacheRounds);
  for (auto _ : st) {
    for (uint64_t i = 0; i < calls; ++i) keccak512(buf, std::span<const uint8_t>(buf, 64));
    benchmark::DoNotOptimize(buf);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kCacheBytes));
}

const std::vector<uint32_t>& epochZeroCache() {
  static const std::vector<uint32_t> cache = [] {
    std::vector<uint32_t> c(kCacheBytes / 4);
    generateCache(c, 0, zeroSeed());
    return c;
  }();
  return cache;
}

void BM_HashimotoLight(benchmark::State& st) {
  const auto& cache = epochZeroCache();
  std::array<uint8_t, 32> hash{};
  uint64_t nonce = 0;
  for (auto _ : st) {
    auto out = hashimotoLight(datasetSizes[0], cache, hash, nonce++);
    benchmark::DoNotOptimize(out);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

// The bound: the 128 items' two Keccak-512 calls and 256 FNV rounds each, and
// the hash's own two digests, with the parent rows read from one place
// (always in the first level cache) instead of the whole cache.
void BM_HashimotoLight_peer(benchmark::State& st) {
  const auto& cache = epochZeroCache();
  auto keccak512 = makeHasher(state::crypto::keccak::NewKeccak512());
  auto keccak256 = makeHasher(state::crypto::keccak::NewKeccak256());
  uint32_t mix[16] = {};
  uint8_t seed[96] = {};
  for (auto _ : st) {
    keccak512(seed, std::span<const uint8_t>(seed, 40));
    for (int item = 0; item < 2 * loopAccesses; ++item) {
      std::memcpy(mix, cache.data(), hashBytes);
      mix[0] ^= static_cast<uint32_t>(item);
      auto* bytes = reinterpret_cast<uint8_t*>(mix);
      keccak512(bytes, std::span<const uint8_t>(bytes, hashBytes));
      for (uint32_t i = 0; i < datasetParents; ++i) {
        const uint32_t parent = fnv(static_cast<uint32_t>(item) ^ i, mix[i % 16]) % 16;
        fnvHash(mix, std::span<const uint32_t>(cache.data() + parent * hashWords, hashWords));
      }
      keccak512(bytes, std::span<const uint8_t>(bytes, hashBytes));
      seed[64 + item % 32] ^= bytes[0];
    }
    keccak256(seed, std::span<const uint8_t>(seed, 96));
    benchmark::DoNotOptimize(seed);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

BENCHMARK(BM_GenerateCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateCache_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashimotoLight)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashimotoLight_peer)->Unit(benchmark::kMicrosecond);

}  // namespace
