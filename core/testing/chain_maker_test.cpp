/*
 * Grows chains with ChainMaker and checks them through other code: the block processor re-executes
 * them, the RLP decoder reads the export files back, and the database accessors read what was
 * written. Reexecute is the core of it, since it starts from a fresh genesis state and compares
 * its own results with the headers the maker produced. The tests cover several fork
 * configurations, branches on branches, a replaced difficulty function, repeatable bytes and the
 * stored chain. Every test builds its own maker, so no blocks pass from one test to another.
 */
#include "core/testing/chain_maker.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "consensus/ethash/difficulty.h"
#include "consensus/ethash/ethash.h"
#include "core/rawdb/accessors_chain.h"
#include "core/state_processor.h"
#include "core/types/derive_sha.h"
#include "ethdb/birch_database.h"
#include "params/dao.h"
#include "params/fixture_networks.h"
#include "params/networks.h"
#include "rlp/rlp.h"

namespace state::core::testing {
namespace {

// Executes blocks 1.. of chain over a fresh genesis state with the block
// processor and checks each header's root, gas and receipts.
void Reexecute(ChainMaker& maker, const types::Blocks& chain) {
  // Execution's view of the generated chain, independent of the maker's run.
  ChainView bc(maker);
  auto [g, err] = maker.GenesisSpec().ToBlock(nullptr, false);
  ASSERT_FALSE(err) << err.Message();
  // The state in g.tds is carried from block to block by the loop below, so chain has to be a
  // gapless run in ascending order. A failed ASSERT here returns from this helper only; the
  // calling test goes on with its next statement.
  ASSERT_FALSE(g.MakeStates());
  StateProcessor processor(maker.Config(), bc, bc.Ethash());
  // Starts at 1 because chain[0] is the genesis, whose state is already set up above.
  for (size_t i = 1; i < chain.size(); ++i) {
    const types::Block& b = *chain[i];
    SCOPED_TRACE("block " + std::to_string(b.NumberU64()));
    g.tds->SetBlockNr(b.NumberU64());
    auto ibs = core::state::New(*g.tds);
    ProcessResult r = processor.PreProcess(b, *ibs, *g.tds, {});
    ASSERT_FALSE(r.err) << r.err.Message();
    // An equal root means the processor reached the same accounts and storage as the maker did,
    // not merely that it accepted the block.
    EXPECT_EQ(r.root, b.Root());
    EXPECT_EQ(r.usedGas, b.GasUsed());
    ASSERT_FALSE(processor.PostProcess(b, *g.tds, r.receipts));
    EXPECT_EQ(types::DeriveSha(r.receipts), b.ReceiptHash());
  }
}

// Reports a failed lookup with EXPECT because ASSERT can only be used in functions returning void.
// The result is a new copy of the configuration for each caller.
std::shared_ptr<params::ChainConfig> Network(std::string_view name) {
  auto [config, err] = params::FixtureNetwork(name);
  EXPECT_FALSE(err) << err.Message();
  return std::make_shared<params::ChainConfig>(*config);
}

TEST(ChainMaker, GeneratedChainsReexecuteToTheirRoots) {
  struct Case {
    const char* name;
    std::shared_ptr<params::ChainConfig> config;
  };
  // The Homestead and DAO cases put an intermediate state root into each receipt, while Byzantium
  // receipts carry a status instead, so the receipt hash is compared for both forms.
  const Case cases[] = {
      {"all forks", std::make_shared<params::ChainConfig>(params::TestChainConfig())},
      {"Homestead (intermediate receipt roots)", Network("Homestead")},
      {"DAO fork at 5", Network("HomesteadToDaoAt5")},
      {"Byzantium", Network("Byzantium")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainMaker maker(FundedGenesis(c.config));
    auto [blocks, err] = maker.Generate(*maker.Genesis(), 12, RandomWorkload(1, true));
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(blocks.size(), 12u);
    // These counts guard against an empty success: a workload that produced no uncles, creations
    // or contract calls would still re-execute without a mismatch.
    size_t txs = 0, uncles = 0, creations = 0, storageCalls = 0;
    for (const auto& b : blocks) {
      txs += b->Transactions().size();
      uncles += b->Uncles().size();
      for (const auto& tx : b->Transactions()) {
        // A transaction without a recipient creates a contract. Data of 64 bytes is two 32-byte
        // words, the slot and the value that the workload's storing contract takes, so plain
        // transfers fall in neither group.
        if (!tx->To())
          ++creations;
        else if (tx->Data().size() == 64)
          ++storageCalls;
      }
    }
    // More than 12 transactions over 12 blocks means that at least one block holds several, so
    // execution on top of an earlier transaction in the same block is exercised.
    EXPECT_GT(txs, 12u);
    EXPECT_GT(uncles, 0u);
    EXPECT_GT(creations, 0u);
    EXPECT_GT(storageCalls, 0u);
    for (size_t i = 1; i < blocks.size(); ++i) {
      EXPECT_GT(blocks[i]->Time(), blocks[i - 1]->Time());
      EXPECT_EQ(blocks[i]->ParentHash(), blocks[i - 1]->Hash());
    }
    Reexecute(maker, maker.Chain(blocks.back()->Hash()));
    // blocks leaves out the genesis, so index 4 is block number 5.
    if (c.config->DAOForkSupport) {
      EXPECT_EQ(blocks[4]->Extra(), params::DAOForkBlockExtra()) << "block 5 carries the DAO extra";
    }
  }
}

TEST(ChainMaker, SideBranchesFromAnyBlock) {
  auto config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
  ChainMaker maker(FundedGenesis(config));
  auto [main, err] = maker.Generate(*maker.Genesis(), 8, RandomWorkload(1));
  ASSERT_FALSE(err) << err.Message();
  // main[3] is block 4, so side[0] has number 5 and is a sibling of main[4]. Both have the same
  // parent, and the different workload seed is what sets their hashes apart.
  auto [side, serr] = maker.Generate(*main[3], 6, RandomWorkload(2));
  ASSERT_FALSE(serr) << serr.Message();
  ASSERT_EQ(side.size(), 6u);
  EXPECT_EQ(side[0]->ParentHash(), main[3]->Hash());
  EXPECT_EQ(side[0]->NumberU64(), 5u);
  EXPECT_NE(side[0]->Hash(), main[4]->Hash());
  // The side branch is longer: it outweighs the main one.
  const types::Blocks branch = maker.Chain(side.back()->Hash());
  // 11 is the genesis, blocks 1 to 4 of the main chain and the 6 side blocks.
  ASSERT_EQ(branch.size(), 11u);
  Reexecute(maker, branch);
  // A branch on a branch.
  auto [twig, terr] = maker.Generate(*side[1], 2, {});
  ASSERT_FALSE(terr) << terr.Message();
  // The twig grows from side[1], block 6, with an empty block function, so its blocks 7 and 8 hold
  // no transactions. Its ancestry crosses all three Generate calls.
  EXPECT_TRUE(twig[0]->Transactions().empty());
  Reexecute(maker, maker.Chain(twig.back()->Hash()));

  // A default-constructed block was never made by this maker, so there is no known parent to build
  // on and Generate must return an error.
  types::Block stranger;
  EXPECT_TRUE(maker.Generate(stranger, 1, {}).second);
}

TEST(ChainMaker, Difficulty) {
  auto config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
  ChainMaker maker(FundedGenesis(config));
  auto [blocks, err] = maker.Generate(*maker.Genesis(), 3, {});
  ASSERT_FALSE(err);
  EXPECT_EQ(blocks[0]->Difficulty(), consensus::ethash::CalcDifficulty(
                                         *config, blocks[0]->Time(), maker.Genesis()->HeaderRef()));
  // The replacement applies to blocks generated from here on; the three made before keep their
  // difficulty. It ignores the time, which makes the expected values easy to work out.
  maker.SetDifficulty([](const params::ChainConfig&, uint64_t, const types::Header& parent) {
    return *parent.Difficulty + BigInt(1);
  });
  auto [more, merr] = maker.Generate(*blocks.back(), 2, {});
  ASSERT_FALSE(merr);
  // Each block adds 1 to its parent: with D for the last old block, more[0] has D + 1 and more[1]
  // has D + 2. This also shows that the second block is computed from the first new one.
  EXPECT_EQ(more[1]->Difficulty(), blocks.back()->Difficulty() + BigInt(2));
}

std::vector<uint8_t> ReadGz(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  // gzread returns the number of decompressed bytes, 0 at the end and a negative value on an
  // error. Both of the latter end the loop, so a damaged file shows up as a difference when the
  // caller compares contents.
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  gzclose(f);
  return out;
}

std::vector<uint8_t> ReadPlain(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes the blocks one after another, as the export has no enclosing list around them. ErrEOF is
// the normal end; any other error is reported and also stops the loop, and the hashes read up to
// then are returned.
std::vector<Hash> Hashes(const std::vector<uint8_t>& file) {
  rlp::BytesReader src(file);
  rlp::Stream s(src, 0);
  std::vector<Hash> out;
  for (;;) {
    types::Block b;
    Error err = s.Decode(&b);
    if (common::errors::Is(err, rlp::ErrEOF)) break;
    EXPECT_FALSE(err) << err.Message();
    if (err) break;
    out.push_back(b.Hash());
  }
  return out;
}

TEST(ChainMaker, ExportFilesAndDeterminism) {
  // The process id keeps test processes running at the same time out of each other's files.
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("chain_maker_" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);
  std::vector<uint8_t> first;
  for (int run = 0; run < 2; ++run) {
    // Configuration and maker are built anew in each run, so equal bytes can't come from blocks
    // kept by the first one.
    auto config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
    ChainMaker maker(FundedGenesis(config));
    auto [blocks, err] = maker.Generate(*maker.Genesis(), 6, RandomWorkload(5, true));
    ASSERT_FALSE(err) << err.Message();
    const Hash head = blocks.back()->Hash();
    std::vector<Hash> want;
    for (const auto& b : maker.Chain(head)) want.push_back(b->Hash());
    ASSERT_FALSE(maker.WriteExport(dir + "/chain.rlp", head, false));
    ASSERT_FALSE(maker.WriteExport(dir + "/chain.rlp.gz", head, true));
    const std::vector<uint8_t> plain = ReadPlain(dir + "/chain.rlp");
    // Compares with the hashes of Chain, which includes the genesis, so both the order and the
    // first block of the file are checked.
    EXPECT_EQ(Hashes(plain), want);
    EXPECT_EQ(ReadGz(dir + "/chain.rlp.gz"), plain);
    if (run == 0)
      first = plain;
    else
      EXPECT_EQ(plain, first) << "the same seed gives the same bytes";
  }
  std::filesystem::remove_all(dir);
}

TEST(ChainMaker, WriteToDatabase) {
  auto config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
  ChainMaker maker(FundedGenesis(config));
  auto [blocks, err] = maker.Generate(*maker.Genesis(), 5, RandomWorkload(3));
  ASSERT_FALSE(err);
  auto db = ethdb::NewMemDatabase();
  ASSERT_FALSE(maker.WriteToDatabase(*db, blocks.back()->Hash()));
  // Total difficulty includes the genesis: with its 131072 and a first block of difficulty D, the
  // value stored for block 1 must be 131072 + D. The sum is therefore advanced before each ReadTd.
  BigInt td = maker.Genesis()->Difficulty();
  EXPECT_EQ(rawdb::ReadCanonicalHash(*db, 0), maker.Genesis()->Hash());
  for (const auto& b : blocks) {
    td += b->Difficulty();
    EXPECT_EQ(rawdb::ReadCanonicalHash(*db, b->NumberU64()), b->Hash());
    EXPECT_EQ(rawdb::ReadTd(*db, b->Hash(), b->NumberU64()), td);
    auto stored = rawdb::ReadBlock(*db, b->Hash(), b->NumberU64());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->Transactions().size(), b->Transactions().size());
    EXPECT_TRUE(rawdb::HasReceipts(*db, b->Hash(), b->NumberU64()));
  }
  EXPECT_EQ(rawdb::ReadHeadBlockHash(*db), blocks.back()->Hash());
  EXPECT_EQ(rawdb::ReadHeadHeaderHash(*db), blocks.back()->Hash());
}

}  // namespace
}  // namespace state::core::testing
