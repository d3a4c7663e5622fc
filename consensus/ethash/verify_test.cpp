// Header checks, uncle rules and Prepare on a small chain, and the headers
// of the valid fixture chains.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "common/bytes.h"
#include "consensus/errors.h"
#include "consensus/ethash/chain_testing.h"
#include "consensus/ethash/difficulty.h"
#include "consensus/ethash/errors.h"
#include "consensus/ethash/ethash.h"
#include "consensus/misc/dao.h"
#include "core/state/state_testing.h"
#include "params/fixture_networks.h"
#include "params/networks.h"
#include "rlp/decode.h"
#include "testutil/fixtures.h"

namespace state::consensus::ethash {
namespace {

using common::math::BigInt;
using core::state::testing::Addr;
using core::types::Header;

// The engine's clock in seconds. Cases place header times relative to it, so the edge between 15
// and 16 seconds ahead is exact.
constexpr int64_t kNow = 1000000;

// Gives success a text as well, so that a table can name either outcome in one column.
std::string text(const common::errors::Error& err) { return err ? err.Message() : "<nil>"; }

// The child of parent that passes every check: ten seconds later, the same
// gas limit, the rule's difficulty.
Header childOf(const params::ChainConfig& config, const Header& parent) {
  Header h;
  // The hash of the parent as it stands: a parent changed after this call no longer matches its
  // child.
  h.ParentHash = parent.Hash();
  h.UncleHash = core::types::EmptyUncleHash;
  h.Number = parent.Number.value_or(BigInt()) + BigInt(1);
  h.Time = parent.Time + 10;
  h.GasLimit = parent.GasLimit;
  // Taken from the number, so the coinbase varies with height. Uncles replace it with one of their
  // own.
  h.Coinbase = Addr(h.Number->Uint64());
  // Comes after Time because the rule depends on the gap to the parent. A caller that changes Time
  // later has to compute the difficulty again.
  h.Difficulty = CalcDifficulty(config, h.Time, parent);
  return h;
}

// Round values that the wanted messages rely on: a gas limit of 10000000 allows steps below
// 10000000 / 1024 = 9765, and a difficulty of 2048000 stays the same for a child ten seconds
// later. That child's time is the clock minus 90, well inside the future limit.
Header parentAt(uint64_t number) {
  Header p;
  p.Number = BigInt(number);
  p.Time = kNow - 100;
  p.GasLimit = 10000000;
  p.Difficulty = BigInt(2048) * BigInt(1000);
  p.UncleHash = core::types::EmptyUncleHash;
  return p;
}

std::unique_ptr<Ethash> faker() {
  auto e = NewFaker();
  e->SetWallClockForTest([] { return kNow; });
  return e;
}

// Starts each case from a valid child, number 101, and breaks it in one place or more. The exact
// message shows which check refused it, and so also the order of the checks.
TEST(VerifyHeader, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(params::ChainConfig&)> config;  // on a copy of the test config
    std::function<void(Header& parent)> parent;
    std::function<void(Header& header)> change;
    // Needed when a change of Time is meant to pass: at 15 seconds ahead the gap to the parent is
    // 115 seconds instead of 10, and the old difficulty could be refused for a reason the case is
    // not about.
    bool rederive;  // recompute the difficulty after the change
    bool seal;
    std::string want;  // empty: the fork-hash error
    // The number whose seal the fake engine refuses. The default 0 cannot match the child, which
    // has number 101.
    uint64_t fakeFail = 0;
  };
  // Generic, so the same value fits the config, parent and header slots.
  const auto none = [](auto&) {};
  // The gas limit may move by strictly less than parent / 1024: with a bound of 9765, a step of
  // 9765 fails and 9764 passes, up or down. For the case below 5000 the parent is set to 5000, so
  // the bound is 4 and the step is 1; what refuses 4999 is the minimum. A limit of 2^63 is refused
  // earlier, by the maximum.
  const std::vector<Case> cases{
      {"valid", none, none, none, false, true, "<nil>"},
      {"extra of 32 bytes", none, none, [](Header& h) { h.Extra.assign(32, 1); }, false, true,
       "<nil>"},
      {"extra of 33 bytes", none, none, [](Header& h) { h.Extra.assign(33, 1); }, false, true,
       "extra-data too long: 33 > 32"},
      {"extra before the future",
       none,
       none,
       [](Header& h) {
         // Both faults are present, and the extra-data check must be the one that answers.
         h.Extra.assign(40, 1);
         h.Time = kNow + 16;
       },
       true,
       true,
       "extra-data too long: 40 > 32"},
      {"15 seconds ahead", none, none, [](Header& h) { h.Time = kNow + 15; }, true, true, "<nil>"},
      {"16 seconds ahead", none, none, [](Header& h) { h.Time = kNow + 16; }, true, true,
       "block in the future"},
      {"same time as the parent", none, none, [](Header& h) { h.Time = kNow - 100; }, false, true,
       "timestamp older than parent"},
      {"difficulty one too high", none, none,
       [](Header& h) { h.Difficulty = *h.Difficulty + BigInt(1); }, false, true,
       "invalid difficulty: have 2048001, want 2048000"},
      {"gas limit above 2^63 - 1", none, none,
       [](Header& h) { h.GasLimit = 9223372036854775808ull; }, false, true,
       "invalid gasLimit: have 9223372036854775808, max 9223372036854775807"},
      {"gas used above the limit", none, none, [](Header& h) { h.GasUsed = h.GasLimit + 1; }, false,
       true, "invalid gasUsed: have 10000001, gasLimit 10000000"},
      {"gas used at the limit", none, none, [](Header& h) { h.GasUsed = h.GasLimit; }, false, true,
       "<nil>"},
      {"limit up by parent / 1024", none, none, [](Header& h) { h.GasLimit += 9765; }, false, true,
       "invalid gas limit: have 10009765, want 10000000 += 9765"},
      {"limit down by parent / 1024", none, none, [](Header& h) { h.GasLimit -= 9765; }, false, true,
       "invalid gas limit: have 9990235, want 10000000 += 9765"},
      {"limit up by one less", none, none, [](Header& h) { h.GasLimit += 9764; }, false, true,
       "<nil>"},
      {"limit below 5000", none, [](Header& p) { p.GasLimit = 5000; },
       [](Header& h) { h.GasLimit = 4999; }, false, true,
       "invalid gas limit: have 4999, want 5000 += 4"},
      {"fake seal fails at its block", none, none, none, false, true, "invalid proof-of-work", 101},
      {"seal not asked", none, none, none, false, false, "<nil>", 101},
      {"DAO pro-fork block without the mark",
       [](params::ChainConfig& c) {
         // The fork block is the child's own number, and its empty extra data lacks the required
         // mark.
         c.DAOForkBlock = BigInt(101);
         c.DAOForkSupport = true;
       },
       none, none, false, true, "bad DAO pro-fork extra-data"},
      {"pinned EIP-150 hash",
       [](params::ChainConfig& c) {
         // The child sits on the pinned block and its hash is not the pinned one. The error comes
         // from the last check, so the header must pass the others first.
         c.EIP150Block = BigInt(101);
         c.EIP150Hash = core::state::testing::Word(1);
       },
       none, none, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each case, so that fork settings made by one do not carry over to the next.
    params::ChainConfig config = params::AllEthashProtocolChanges();
    c.config(config);
    testing::MapChain chain(config);
    Header parent = parentAt(100);
    // Must come before both AddHeader and childOf: the chain is searched by hash and the child
    // records the parent's hash, so a later change would leave the child without its parent.
    c.parent(parent);
    chain.AddHeader(parent);
    Header h = childOf(config, parent);
    // Applied to the finished child, so the link to the parent and the fields not under test stay
    // valid.
    c.change(h);
    if (c.rederive) h.Difficulty = CalcDifficulty(config, h.Time, parent);

    auto engine = faker();
    engine->SetFakeFailForTest(c.fakeFail);
    const std::string got = text(engine->VerifyHeader(chain, h, c.seal));
    if (c.want.empty()) {
      // The message goes on with hashes, so just its start is compared.
      EXPECT_TRUE(got.starts_with("homestead gas reprice fork: have 0x")) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// The steps share one chain and depend on their order: first it is empty, then it holds the child
// without its parent, and at last the parent as well.
TEST(VerifyHeader, ParentAndKnownHeaders) {
  const params::ChainConfig& config = params::AllEthashProtocolChanges();
  testing::MapChain chain(config);
  const Header parent = parentAt(100);
  Header orphan = childOf(config, parent);
  auto engine = faker();
  EXPECT_TRUE(common::errors::Is(engine->VerifyHeader(chain, orphan, true), ErrUnknownAncestor));

  // A header the chain holds is accepted without a look at it.
  orphan.Extra.assign(50, 0);
  chain.AddHeader(orphan);
  EXPECT_FALSE(engine->VerifyHeader(chain, orphan, true));

  // The mode's own errors are returned as they are.
  chain.AddHeader(parent);
  Header late = childOf(config, parent);
  late.Time = kNow + 16;
  late.Difficulty = CalcDifficulty(config, late.Time, parent);
  EXPECT_TRUE(common::errors::Is(engine->VerifyHeader(chain, late, false), ErrFutureBlock));
  // Number 105 makes the lookup ask for the parent's hash at 104, while the parent is at 100. That
  // lookup precedes the number check, so the error is an unknown ancestor and not an invalid
  // number. Time goes back to a valid value to leave the number as the one fault.
  late.Number = BigInt(105);
  late.Time = parent.Time + 10;
  late.Difficulty = CalcDifficulty(config, late.Time, parent);
  EXPECT_TRUE(common::errors::Is(engine->VerifyHeader(chain, late, false), ErrUnknownAncestor))
      << "the parent is looked up at number - 1";
}

// Runs Prepare twice on the same header, without the parent and then with it, to show that a
// failed call leaves the header untouched.
TEST(Prepare, SetsTheDifficultyFromTheParent) {
  const params::ChainConfig& config = params::AllEthashProtocolChanges();
  testing::MapChain chain(config);
  const Header parent = parentAt(100);
  Header h = childOf(config, parent);
  // A value the rule would not give, so that a correct difficulty at the end must have been
  // written by Prepare.
  h.Difficulty = BigInt(5);
  auto engine = faker();

  const Header before = h;
  EXPECT_TRUE(common::errors::Is(engine->Prepare(chain, h), ErrUnknownAncestor));
  // Comparing hashes covers every header field at once.
  EXPECT_EQ(h.Hash(), before.Hash()) << "header changed";

  chain.AddHeader(parent);
  ASSERT_FALSE(engine->Prepare(chain, h));
  EXPECT_EQ(*h.Difficulty, CalcDifficulty(config, h.Time, parent));
  // The engine's method, which takes the chain, must agree with the free function, which takes the
  // config.
  EXPECT_EQ(*h.Difficulty, engine->CalcDifficulty(chain, h.Time, parent));
}

// Blocks 0..n-1 of a chain; block i > 0 may carry uncles made by unclesOf.
struct SmallChain {
  explicit SmallChain(const params::ChainConfig& c) : config(c), chain(c) {}

  // Builds from block 0 on, so it is meant to be called once per chain. Block i asks unclesOf(i)
  // after blocks 0 to i - 1 are stored, which lets the callback use UncleOn on any of those.
  void Grow(int n, const std::function<std::vector<Header>(int)>& unclesOf) {
    Header h = parentAt(0);
    // Moved back so that the blocks, ten seconds apart, stay behind the clock: eleven of them end
    // at the clock minus 9900.
    h.Time = kNow - 10000;
    for (int i = 0; i < n; ++i) {
      // Takes the parent's header from the stored block and not from h, so the link uses the
      // header as NewBlock left it.
      if (i > 0) h = childOf(config, blocks.back()->HeaderRef());
      auto block = core::types::NewBlock(h, {}, i > 0 ? unclesOf(i) : std::vector<Header>{}, {});
      chain.AddBlock(block);
      blocks.push_back(block);
    }
  }
  // An uncle on block `parent` of the chain, with its own coinbase.
  Header UncleOn(int parent, uint64_t coinbase) const {
    // The uncle's number is parent + 1. Different coinbases give uncles on one parent different
    // hashes; equal arguments give the same uncle twice, which the duplicate case uses.
    Header u = childOf(config, blocks[parent]->HeaderRef());
    u.Coinbase = Addr(coinbase);
    return u;
  }
  // The block after the tip carrying the uncles.
  std::shared_ptr<core::types::Block> Next(std::vector<Header> uncles) const {
    return core::types::NewBlock(childOf(config, blocks.back()->HeaderRef()), {}, uncles, {});
  }

  // A reference, so the config has to outlive this object.
  const params::ChainConfig& config;
  testing::MapChain chain;
  std::vector<std::shared_ptr<core::types::Block>> blocks;
};

// One chain of blocks 0 to 10 serves every case, and the block under test is number 11. The walk
// over seven ancestors is what decides which uncle parents are in range.
TEST(VerifyUncles, Rules) {
  const params::ChainConfig& config = params::AllEthashProtocolChanges();
  SmallChain c(config);
  // Filled in by the callback below while the chain grows, so it has its value only after Grow
  // returns.
  Header included;  // an uncle of block 9
  c.Grow(11, [&](int i) {
    if (i != 9) return std::vector<Header>{};
    included = c.UncleOn(7, 900);
    return std::vector<Header>{included};
  });
  // The next block is 11: its ancestors are blocks 10 down to 4.
  Header late = c.UncleOn(8, 801);
  // Uncles are exempt from the check against the clock, so this one must pass. Its difficulty is
  // computed again for the much longer gap to block 8.
  late.Time = kNow + 1000;
  late.Difficulty = CalcDifficulty(config, late.Time, c.blocks[8]->HeaderRef());
  Header badDifficulty = c.UncleOn(8, 802);
  badDifficulty.Difficulty = BigInt(1);
  // Block 3 is 11 - 3 = 8 generations back, one beyond the oldest ancestor collected, block 4.
  Header farParent = c.UncleOn(3, 803);
  Header skipping = c.UncleOn(8, 805);
  // A child of block 8 should have number 9. The difficulty depends on the parent and the time, so
  // it stays right and the number check is the one reached.
  skipping.Number = BigInt(10);
  Header orphan = c.UncleOn(8, 804);
  orphan.ParentHash = core::state::testing::Word(99);

  struct Case {
    const char* name;
    std::vector<Header> uncles;
    uint64_t fakeFail;
    std::string want;
  };
  // An ancestor's uncle counts as a duplicate because the walk records the uncles of each ancestor
  // as already seen. Block 9 itself is not among those, so it gets past the duplicate check and is
  // refused as an ancestor. Block 10 is a known ancestor but still refused as a parent, since its
  // child would be a sibling of the new block. For the seal case, an uncle on block 8 has number
  // 9, the number set to fail.
  const std::vector<Case> cases{
      {"none", {}, 0, "<nil>"},
      {"two valid", {c.UncleOn(8, 1), c.UncleOn(4, 2)}, 0, "<nil>"},
      {"an uncle far in the future", {late}, 0, "<nil>"},
      {"three", {c.UncleOn(8, 1), c.UncleOn(8, 2), c.UncleOn(8, 3)}, 0, "too many uncles"},
      {"the same uncle twice", {c.UncleOn(8, 1), c.UncleOn(8, 1)}, 0, "duplicate uncle"},
      {"an ancestor's uncle", {included}, 0, "duplicate uncle"},
      {"an ancestor", {c.blocks[9]->Header()}, 0, "uncle is ancestor"},
      {"parent is the block's parent", {c.UncleOn(10, 1)}, 0, "uncle's parent is not ancestor"},
      {"parent eight generations back", {farParent}, 0, "uncle's parent is not ancestor"},
      {"unknown parent", {orphan}, 0, "uncle's parent is not ancestor"},
      {"first error wins", {c.UncleOn(8, 1), badDifficulty}, 0,
       "invalid difficulty: have 1, want " +
           CalcDifficulty(config, badDifficulty.Time, c.blocks[8]->HeaderRef()).String()},
      {"number skips one", {skipping}, 0, "invalid block number"},
      {"seal is checked", {c.UncleOn(8, 1)}, 9, "invalid proof-of-work"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto engine = faker();
    engine->SetFakeFailForTest(tc.fakeFail);
    EXPECT_EQ(text(engine->VerifyUncles(c.chain, *c.Next(tc.uncles))), tc.want);
  }
}

// From block 6 the walk collects 5, 4 and 3 and ends quietly at the missing 2. An uncle on block 3
// is accepted, while one on block 1 is dangling even though the chain holds that block and it is
// within seven generations.
TEST(VerifyUncles, StopsAtTheFirstMissingAncestor) {
  const params::ChainConfig& config = params::AllEthashProtocolChanges();
  SmallChain c(config);
  c.Grow(6, [](int) { return std::vector<Header>{}; });
  // Block 2 is dropped from the chain's blocks: blocks 1 and 0 are beyond it.
  testing::MapChain gap(config);
  for (int i = 0; i < 6; ++i) {
    if (i != 2) gap.AddBlock(c.blocks[i]);
  }
  auto engine = faker();
  EXPECT_FALSE(engine->VerifyUncles(gap, *c.Next({c.UncleOn(3, 1)})));
  EXPECT_EQ(text(engine->VerifyUncles(gap, *c.Next({c.UncleOn(1, 1)}))),
            "uncle's parent is not ancestor");
  // The same uncle passes on the complete chain, so the gap alone caused the refusal above.
  EXPECT_FALSE(engine->VerifyUncles(c.chain, *c.Next({c.UncleOn(1, 1)})));
}

// Returns null when the bytes do not decode; callers assert on the pointer before they use it.
std::shared_ptr<core::types::Block> decodeBlock(const std::string& hex) {
  auto block = std::make_shared<core::types::Block>();
  if (rlp::DecodeBytes(common::FromHex(hex), block.get())) return nullptr;
  return block;
}

// Replays each fixture chain from its genesis, checking every block against a chain that holds
// just the blocks before it. Header and uncle checks must accept them all.
TEST(VerifyHeader, ValidFixtureChains) {
  int headers = 0, uncles = 0;
  for (const auto& file : testutil::FixtureFiles("BlockchainTests/ValidBlocks")) {
    const auto doc = nlohmann::json::parse(testutil::ReadFile(file));
    for (const auto& [name, t] : doc.items()) {
      SCOPED_TRACE(file.filename().string() + " " + name);
      auto [config, err] = params::FixtureNetwork(t.at("network").get<std::string>());
      // Checked before config is dereferenced below.
      ASSERT_FALSE(err) << err.Message();
      testing::MapChain chain(*config);
      auto genesis = decodeBlock(t.at("genesisRLP").get<std::string>());
      ASSERT_TRUE(genesis);
      chain.AddBlock(genesis);
      auto engine = NewFaker();  // the seal check passes every block but 0
      for (const auto& b : t.at("blocks")) {
        auto block = decodeBlock(b.at("rlp").get<std::string>());
        ASSERT_TRUE(block);
        SCOPED_TRACE("block " + std::to_string(block->NumberU64()));
        EXPECT_EQ(text(engine->VerifyHeader(chain, block->HeaderRef(), true)), "<nil>");
        EXPECT_EQ(text(engine->VerifyUncles(chain, *block)), "<nil>");
        ++headers;
        uncles += static_cast<int>(block->Uncles().size());
        // Must follow the checks: VerifyHeader accepts a header the chain already holds without
        // looking at it, so adding the block first would make the test empty.
        chain.AddBlock(block);
      }
    }
  }
  EXPECT_GT(headers, 0);
  // A block without uncles returns early from VerifyUncles, so this makes sure that the uncle
  // rules ran on real uncles at least once.
  EXPECT_GT(uncles, 0);
}

}  // namespace
}  // namespace state::consensus::ethash
