// Random witnesses of every operator kind round-trip, their columns add up,
// records of several read back in order, and neither direction allocates
// beyond the operators' own bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testutil/alloc_counter.h"
#include "trie/witness.h"
#include "trie/witness_testing.h"

namespace state::trie {
namespace {

namespace cbor = common::cbor;
using Bytes = std::vector<uint8_t>;

std::mt19937_64 Seeded(uint64_t& seed) {
  seed = std::random_device{}();
  return std::mt19937_64(seed);
}

TEST(WitnessRandom, RoundTripAndColumnsAddUp) {
  uint64_t seed;
  auto rng = Seeded(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  for (int round = 0; round < 200; ++round) {
    Witness w = testing::RandomWitness(rng, rng() % 60);
    Bytes out;
    common::io::VectorWriter writer(out);
    auto [stats, err] = w.WriteTo(writer);
    ASSERT_FALSE(err);
    EXPECT_EQ(stats.BlockWitnessSize(), out.size());
    EXPECT_EQ(stats.StructureSize() + stats.LeafKeysSize() + stats.LeafValuesSize() +
                  stats.CodesSize() + stats.HashesSize(),
              out.size());
    common::io::SpanReader r(out);
    auto [back, rerr] = NewWitnessFromReader(r, false);
    ASSERT_FALSE(rerr) << rerr.Message();
    ASSERT_EQ(back, w) << "round " << round;
    EXPECT_EQ(r.Remaining(), 0u);
  }
}

TEST(WitnessRandom, RecordOfSeveralWitnessesReadsBackInOrder) {
  uint64_t seed;
  auto rng = Seeded(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::vector<Witness> ws;
  Bytes record;
  common::io::VectorWriter writer(record);
  for (int i = 0; i < 6; ++i) {
    if (i > 0) record.push_back(OpNewTrie);
    // Witness 2 is empty: a separator right after a version byte.
    ws.push_back(testing::RandomWitness(rng, i == 2 ? 0 : 1 + rng() % 20));
    ASSERT_FALSE(ws.back().WriteTo(writer).second);
  }
  common::io::SpanReader r(record);
  for (const Witness& want : ws) {
    auto [got, err] = NewWitnessFromReader(r, false);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(r.Remaining(), 0u);
}

// Writing into a buffer with room allocates nothing per operator; reading
// allocates the operators' own byte strings and the operator list only.
TEST(WitnessRandom, NoAllocationBeyondTheOperatorsBytes) {
  std::mt19937_64 rng(7);
  testing::RandomShape shape{64, 32, 32};
  Witness w = testing::RandomWitness(rng, 2000, shape);
  size_t owned = 0;  // byte strings an operator read back holds
  for (const auto& op : w.Operators) {
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, OperatorLeafValue>) {
            owned += !o.Key.empty() + (o.Value && !o.Value->empty());
          } else if constexpr (std::is_same_v<T, OperatorExtension> ||
                               std::is_same_v<T, OperatorLeafAccount>) {
            owned += !o.Key.empty();
          } else if constexpr (std::is_same_v<T, OperatorCode>) {
            owned += !o.Code.empty();
          }
        },
        op);
  }
  Bytes out;
  out.reserve(1 << 20);
  common::io::VectorWriter writer(out);
  auto wstats = testutil::CountAllocations([&] { ASSERT_FALSE(w.WriteTo(writer).second); });
  EXPECT_EQ(wstats.allocs, 0u);

  common::io::SpanReader r(out);
  Witness back;
  auto rstats = testutil::CountAllocations([&] {
    auto [got, err] = NewWitnessFromReader(r, false);
    ASSERT_FALSE(err);
    back = std::move(got);
  });
  ASSERT_EQ(back, w);
  // The operator list grows by doubling (a dozen steps for 2000), and the
  // reader's key buffer grows a few times.
  EXPECT_LE(rstats.allocs, owned + 24) << "owned byte strings: " << owned;
}

}  // namespace
}  // namespace state::trie
