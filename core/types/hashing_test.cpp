#include "core/types/hashing.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace state::core::types {
namespace {

// The hasher gathers the coder's pieces into whole blocks; however the input
// is cut, the digest is that of the concatenation.
TEST(HashWriter, AnyCutGivesTheDigestOfTheWhole) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  for (size_t total : {0, 1, 135, 136, 137, 271, 272, 273, 1000}) {
    std::vector<uint8_t> data(total);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const common::Hash want(crypto::keccak::Keccak256(data));
    for (int round = 0; round < 20; ++round) {
      hashWriter w;
      size_t at = 0;
      while (at < total) {
        // Mostly short pieces (headers), sometimes long ones (strings).
        size_t n = rng() % 4 == 0 ? rng() % 300 : rng() % 9;
        n = std::min(n, total - at);
        w.Write(std::span<const uint8_t>(data).subspan(at, n));
        at += n;
      }
      ASSERT_EQ(w.Sum(), want) << "length " << total;
    }
  }
}

}  // namespace
}  // namespace state::core::types
