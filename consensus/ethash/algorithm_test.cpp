/*
 * Checks the proof-of-work functions from the bottom up: sizes and primality, seed hashes, the
 * reusable hasher, then cache, dataset and the two hashimoto forms. Real caches and datasets are
 * too large for a unit test, so smallCache builds a 16-row cache from a real seed hash, and the
 * dataset tests derive a few kilobytes from it. Two independent routes to one answer are compared
 * where possible: table against rule, Miller-Rabin against trial division, threaded items against
 * single ones, light against full. The logging test swaps the root log handler, which is shared by
 * the whole process.
 */
#include "consensus/ethash/algorithm.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/hexutil/hexutil.h"
#include "log/log.h"
#include "log/testing.h"

namespace state::consensus::ethash {
namespace {

// Encode puts "0x" in front; it is dropped so that the result compares with bare 64-digit strings.
std::string hex(const common::Hash& h) { return common::hexutil::Encode(h.View()).substr(2); }

// The span only points into h. Passing a temporary works within a single call expression, because
// the temporary lives until that full expression ends.
std::span<const uint8_t, 32> bytes32(const common::Hash& h) {
  return std::span<const uint8_t, 32>(h.data(), 32);
}

TEST(Sizes, TablesFollowTheRuleForEveryEpoch) {
  for (uint64_t epoch = 0; epoch < maxEpoch; ++epoch) {
    ASSERT_EQ(cacheSizes[epoch], calcCacheSize(epoch)) << "epoch " << epoch;
    ASSERT_EQ(datasetSizes[epoch], calcDatasetSize(epoch)) << "epoch " << epoch;
  }
  // Blocks 0 and 29999 share epoch 0, and 30000 opens epoch 1. For epoch 1 the cache search starts
  // at 2^24 + 2^17 - 64 = 16908224 and goes down 6 steps of 128 to 16907456, which is 264179 rows,
  // a prime. The last two cases stand on either side of the end of the tables.
  struct Case {
    uint64_t block, cache, dataset;
  } cases[] = {
      {0, 16776896, 1073739904},
      {29999, 16776896, 1073739904},
      {30000, 16907456, 1082130304},
      {60000, 17039296, 1090514816},
      {2047 * epochLength + 29999, 285081536, 18245220736ULL},
      {2048 * epochLength, 285211712, 18253610624ULL},  // beyond the tables
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cacheSize(c.block), c.cache) << "block " << c.block;
    EXPECT_EQ(datasetSize(c.block), c.dataset) << "block " << c.block;
  }
}

TEST(Sizes, PrimalityIsExactOver64Bits) {
  // The values near 2^64 need 128-bit products in the modular arithmetic, so an overflowing
  // multiplication shows up here. The pseudoprimes show up a base set that is too small.
  struct Case {
    uint64_t n;
    bool prime;
  } cases[] = {
      {0, false},
      {1, false},
      {2, true},
      {37, true},
      {561, false},                    // Carmichael
      {2047, false},                   // strong pseudoprime to base 2
      {3215031751ULL, false},          // strong pseudoprime to bases 2, 3, 5, 7
      {3825123056546413051ULL, false},  // strong pseudoprime to bases 2 .. 23
      {4294967291ULL * 4294967291ULL, false},
      {4294967311ULL, true},
      {18446744073709551557ULL, true},  // the largest 64-bit prime
      {18446744073709551615ULL, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPrime(c.n), c.prime) << c.n;

  // Against trial division on random numbers below 2^40.
  const unsigned seed = std::random_device{}();
  std::mt19937_64 gen(seed);
  for (int i = 0; i < 2000; ++i) {
    // The shift leaves 40 bits, which keeps the divisors tried below 2^20. The random seed is
    // printed on failure so that the same numbers can be generated again.
    const uint64_t n = gen() >> 24;
    bool prime = n >= 2;
    for (uint64_t d = 2; d * d <= n && prime; ++d) prime = n % d != 0;
    ASSERT_EQ(isPrime(n), prime) << n << " seed " << seed;
  }
}

TEST(SeedHash, OneKeccakPerEpoch) {
  const std::string zero(64, '0');
  const std::string once = "290decd9548b62a8d60345a988386fc84ba6bc95484008f6362f93160ef3e563";
  EXPECT_EQ(hex(seedHash(0)), zero);
  EXPECT_EQ(hex(seedHash(29999)), zero);
  EXPECT_EQ(hex(seedHash(30000)), once);
  EXPECT_EQ(hex(seedHash(59999)), once);
  // The third epoch hashes the digest of the second, not the zero bytes again, so the expected
  // value is a nested call.
  const auto twice = crypto::keccak::Keccak256(crypto::keccak::Keccak256(std::array<uint8_t, 32>{}));
  EXPECT_EQ(hex(seedHash(60000)), common::hexutil::Encode(twice).substr(2));
}

TEST(Hasher, DigestInPlaceOverItsInput) {
  std::vector<uint8_t> buf(100);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 7);
  const auto want512 = crypto::keccak::Keccak512(buf);
  const auto want256 = crypto::keccak::Keccak256(std::span<const uint8_t>(buf).first(64));
  auto keccak512 = makeHasher(crypto::keccak::NewKeccak512());
  auto keccak256 = makeHasher(crypto::keccak::NewKeccak256());
  for (int round = 0; round < 2; ++round) {  // a reused hasher starts afresh
    std::vector<uint8_t> b = buf;
    keccak256(b.data(), std::span<const uint8_t>(b).first(64));
    EXPECT_TRUE(std::equal(want256.begin(), want256.end(), b.begin()));
    // Byte 32 lies inside the 64-byte input but just past the 32-byte digest, so it must keep its
    // old value, 32 * 7 = 224.
    EXPECT_EQ(b[32], buf[32]);  // nothing beyond the digest is written
    // The previous digest overwrote the start of b, so the input is restored before the next
    // in-place call.
    b = buf;
    keccak512(b.data(), b);
    EXPECT_TRUE(std::equal(want512.begin(), want512.end(), b.begin()));
  }
}

// A test-size cache: 16 rows.
std::vector<uint32_t> smallCache(uint64_t epoch) {
  std::vector<uint32_t> cache(1024 / 4);
  generateCache(cache, epoch, bytes32(seedHash(epoch * epochLength)));
  return cache;
}

// The threads split the items in batches: whatever the split, each item is the
// one generateDatasetItem makes, also when there are fewer items than threads
// and when the dataset is too small for the progress step.
TEST(Dataset, EveryItemAsComputedAlone) {
  const auto cache = smallCache(0);
  auto keccak512 = makeHasher(crypto::keccak::NewKeccak512());
  // Below 100 items a hundredth rounds down to zero. 1031 is prime, so no thread count from 2 to
  // 1030 divides it evenly.
  for (size_t items : {size_t{1}, size_t{3}, size_t{99}, size_t{100}, size_t{512}, size_t{1031}}) {
    std::vector<uint32_t> dataset(items * hashWords);
    generateDataset(dataset, 0, cache);
    for (size_t i = 0; i < items; ++i) {
      const auto item = generateDatasetItem(cache, static_cast<uint32_t>(i), keccak512);
      ASSERT_EQ(std::memcmp(item.data(), dataset.data() + i * hashWords, hashBytes), 0)
          << "item " << i << " of " << items;
    }
  }
}

TEST(Hashimoto, LightEqualsFullAtTestSizes) {
  for (uint64_t epoch : {0, 1}) {
    const auto cache = smallCache(epoch);
    // 32768 bytes are 512 items, or 256 mixes of 128 bytes, so each hashimoto access picks one of
    // 256 rows.
    std::vector<uint32_t> dataset(32768 / 4);
    generateDataset(dataset, epoch, cache);
    std::mt19937_64 gen(epoch);
    for (int i = 0; i < 8; ++i) {
      common::Hash hash;
      for (size_t k = 0; k < 32; ++k) hash.data()[k] = static_cast<uint8_t>(gen());
      const uint64_t nonce = gen();
      // The size is in bytes, hence the factor 4. It must describe the same dataset that the full
      // form reads, since the row picked at each access is taken modulo the row count.
      const auto light = hashimotoLight(dataset.size() * 4, cache, bytes32(hash), nonce);
      const auto full = hashimotoFull(dataset, bytes32(hash), nonce);
      EXPECT_EQ(light, full) << "epoch " << epoch << " nonce " << nonce;
      // The nonce reaches both outputs.
      EXPECT_NE(hashimotoFull(dataset, bytes32(hash), nonce ^ 1).first, full.first);
    }
  }
}

TEST(Cache, FastGenerationLogsItsEndAtDebug) {
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  smallCache(3);
  // The capture is detached before its records are read, so later log calls no longer reach this
  // local object.
  log::Root().SetHandler(log::DiscardHandler());
  const auto records = capture.Records();
  // Exactly one record also shows that no progress message was logged on a run this short.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "Generated ethash verification cache");
  EXPECT_EQ(records[0].lvl, log::LvlDebug);
  // The context alternates keys and values, so two pairs make four entries with the keys at 0 and
  // 2.
  ASSERT_EQ(records[0].ctx.size(), 4u);
  ASSERT_NE(records[0].ctx[0].Text(), nullptr);
  EXPECT_EQ(*records[0].ctx[0].Text(), "epoch");
  ASSERT_NE(records[0].ctx[2].Text(), nullptr);
  EXPECT_EQ(*records[0].ctx[2].Text(), "elapsed");
}

}  // namespace
}  // namespace state::consensus::ethash
