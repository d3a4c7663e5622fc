/*
 * Commits genesis blocks to fresh databases and opens them again, checking what is stored,
 * returned and logged. Commit and CommitUnloaded write the state first and then the chain data:
 * the block, its markers and the configuration, which is kept under the genesis hash.
 * SetupGenesisBlock decides from the stored hash whether to write, accept or refuse a genesis, and
 * then settles the configuration. Its result may carry a configuration even beside an error, so
 * both halves of the pair are checked. Log lines are caught through the process-wide root logger.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/dbutils/buckets.h"
#include "core/genesis.h"
#include "core/rawdb/accessors_chain.h"
#include "core/rawdb/accessors_metadata.h"
#include "ethdb/birch_database.h"
#include "ethdb/map_database_testing.h"
#include "log/handler.h"
#include "log/logger.h"
#include "log/testing.h"
#include "params/networks.h"

namespace state::core {
namespace {

// Captures the records logged while it lives, as "msg key key ...".
class Records {
 public:
  Records() { log::Root().SetHandler(capture_.Handler()); }
  // The root logger is global, and this sets a discarding handler instead of restoring the earlier
  // one. Two Records must therefore not overlap: the end of one would silence the other. The
  // destructor's body runs before capture_ is destroyed, so the logger drops the handler first.
  ~Records() { log::Root().SetHandler(log::DiscardHandler()); }
  std::vector<std::string> Lines() { return capture_.MessagesWithKeys(); }

 private:
  log::testing::Capture capture_;
};

// Keys returns a flat list in which bucket names and keys alternate, so the loop steps by two and
// compares only the names: for b1, k1, b2, k2, b1, k3 the count for b1 is 2. The error is checked
// with EXPECT because ASSERT macros need a function that returns void.
size_t CountKeys(ethdb::Database& db, std::string_view bucket) {
  auto [keys, err] = db.Keys();
  EXPECT_FALSE(err) << err.Message();
  size_t n = 0;
  for (size_t i = 0; i + 1 < keys.size(); i += 2)
    if (std::string_view(reinterpret_cast<const char*>(keys[i].data()), keys[i].size()) == bucket)
      ++n;
  return n;
}

// A small chain of its own: one account with storage, one with a balance.
Genesis Custom() {
  Genesis g;
  // A copy of its own, so a test can change g.Config without touching the shared test
  // configuration. Copying the Genesis copies only the pointer.
  g.Config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
  g.Config->ChainID = BigInt(77);
  g.GasLimit = 8000000;
  g.Difficulty = BigInt(1000);
  g.ExtraData = {0xca, 0xfe};
  g.Alloc[common::HexToAddress("0xaa")].Balance = BigInt(10);
  auto& c = g.Alloc[common::HexToAddress("0xbb")];
  c.Code = {0x60, 0x01};
  c.Storage[common::HexToHash("0x01")] = common::HexToHash("0x02");
  return g;
}

TEST(GenesisCommit, WritesStateBlockAndMarkers) {
  for (bool history : {false, true}) {
    SCOPED_TRACE(history ? "with history" : "without history");
    auto db = ethdb::NewMemDatabase();
    Genesis g = Custom();
    auto [res, err] = g.Commit(*db, history);
    ASSERT_FALSE(err) << err.Message();
    const Hash hash = res.block->Hash();
    EXPECT_EQ(rawdb::ReadCanonicalHash(*db, 0), hash);
    EXPECT_EQ(rawdb::ReadHeadBlockHash(*db), hash);
    EXPECT_EQ(rawdb::ReadHeadFastBlockHash(*db), hash);
    EXPECT_EQ(rawdb::ReadHeadHeaderHash(*db), hash);
    EXPECT_EQ(rawdb::ReadTd(*db, hash, 0), BigInt(1000));
    auto block = rawdb::ReadBlock(*db, hash, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Hash(), hash);
    EXPECT_TRUE(rawdb::HasReceipts(*db, hash, 0));
    auto config = rawdb::ReadChainConfig(*db, hash);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(*config, *g.Config);

    // The state is in the database: a fresh state over the root reads it.
    state::TrieDbState fresh(res.block->Root(), *db, 0);
    auto [acc, aerr] = fresh.ReadAccountData(common::HexToAddress("0xbb"));
    ASSERT_FALSE(aerr) << aerr.Message();
    ASSERT_TRUE(acc.has_value());
    // Having code or storage gives the account incarnation 1, and the same number is needed to
    // read its slot below.
    EXPECT_EQ(acc->Incarnation, 1u);
    auto [slot, serr] =
        fresh.ReadAccountStorage(common::HexToAddress("0xbb"), 1, common::HexToHash("0x01"));
    ASSERT_FALSE(serr) << serr.Message();
    // Leading zeros are not stored, so the 32-byte word 2 comes back as one byte.
    EXPECT_EQ(slot, std::vector<uint8_t>{0x02});
    auto [plain, perr] = fresh.ReadAccountData(common::HexToAddress("0xaa"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->Balance, BigInt(10));
    // The returned state is still usable: it reads through the kept batch.
    EXPECT_EQ(res.ibs->GetBalance(common::HexToAddress("0xaa")), BigInt(10));

    // Change sets are written in both modes; of these two buckets the flag governs only the
    // history index.
    EXPECT_GT(CountKeys(*db, common::dbutils::AccountChangeSetBucket), 0u);
    EXPECT_EQ(CountKeys(*db, common::dbutils::AccountsHistoryBucket) > 0, history);
  }
}

TEST(GenesisCommit, Refusals) {
  struct Case {
    const char* name;
    void (*change)(Genesis&);
    const char* err;
  };
  const Case cases[] = {
      {"number", [](Genesis& g) { g.Number = 1; }, "can't commit genesis block with number > 0"},
      {"fork order",
       [](Genesis& g) {
         g.Config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
         g.Config->HomesteadBlock.reset();
       },
       "unsupported fork ordering"},
  };
  for (const Case& c : cases) {
    for (bool unloaded : {false, true}) {
      SCOPED_TRACE(unloaded ? "unloaded" : "through the states");
      auto db = ethdb::NewMemDatabase();
      Genesis g = Custom();
      c.change(g);
      auto [res, err] = unloaded ? g.CommitUnloaded(*db, true) : g.Commit(*db, true);
      ASSERT_TRUE(err) << c.name;
      EXPECT_NE(err.Message().find(c.err), std::string::npos) << c.name << ": " << err.Message();
      // The checks come before the first write: the zero hash means no canonical block, and the
      // state bucket is empty too.
      EXPECT_EQ(rawdb::ReadCanonicalHash(*db, 0), Hash()) << c.name << ": nothing written";
      EXPECT_EQ(CountKeys(*db, common::dbutils::CurrentStateBucket), 0u) << c.name;
    }
  }
}

TEST(GenesisCommit, FailedStateBatchIsReturnedAndNothingElseIsWritten) {
  static constexpr common::errors::FixedError kDiskFull{"disk full"};
  for (bool unloaded : {false, true}) {
    SCOPED_TRACE(unloaded ? "unloaded" : "through the states");
    ethdb::testing::MapDatabase db;
    db.fail_multiput = kDiskFull;
    auto [res, err] = unloaded ? Custom().CommitUnloaded(db, true) : Custom().Commit(db, true);
    EXPECT_TRUE(common::errors::Is(err, kDiskFull)) << err.Message();
    // The state goes first, so a failure there leaves no marker behind and a later start finds an
    // empty database. The setup below shows this by taking the path for a new main-net database.
    EXPECT_TRUE(db.data.empty()) << "no chain data follows a failed state write";

    Records records;
    auto [setup, serr] = SetupGenesisBlock(db, nullptr, false, unloaded);
    EXPECT_TRUE(common::errors::Is(serr, kDiskFull)) << serr.Message();
    // After a failed write the result is empty, so the error has to be checked before config is
    // dereferenced.
    EXPECT_EQ(setup.config, nullptr);
    EXPECT_EQ(setup.hash, Hash());
    EXPECT_EQ(records.Lines(), std::vector<std::string>{"Writing default main-net genesis block"});
  }
}

TEST(GenesisCommit, WithoutConfigOrDifficulty) {
  auto db = ethdb::NewMemDatabase();
  Genesis g;
  g.Alloc[common::HexToAddress("0x01")].Balance = BigInt(1);
  auto block = g.MustCommit(*db);
  auto config = rawdb::ReadChainConfig(*db, block->Hash());
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(*config, params::AllEthashProtocolChanges());
  // The stored total difficulty is the block's own default difficulty.
  EXPECT_EQ(rawdb::ReadTd(*db, block->Hash(), 0), BigInt(131072));
}

TEST(GenesisCommitDeathTest, MustCommitFailureIsFatal) {
  Genesis g;
  g.Number = 3;
  // The body runs in a child process, because MustCommit ends the process with status 1 in place
  // of returning an error; the text is matched against the child's standard error.
  EXPECT_EXIT(
      {
        auto db = ethdb::NewMemDatabase();
        g.MustCommit(*db);
      },
      ::testing::ExitedWithCode(1), "can't commit genesis block with number > 0");
}

TEST(GenesisSetup, NoConfig) {
  auto db = ethdb::NewMemDatabase();
  Genesis g = Custom();
  g.Config = nullptr;
  auto [res, err] = SetupGenesisBlock(*db, &g, false);
  // Refused before any write, yet the result still has a default configuration; its zero hash goes
  // with the empty database.
  EXPECT_EQ(err, errGenesisNoConfig);
  EXPECT_EQ(err.Message(), "genesis has no chain configuration");
  ASSERT_NE(res.config, nullptr);
  EXPECT_EQ(*res.config, params::AllEthashProtocolChanges());
  EXPECT_EQ(res.hash, Hash());
  EXPECT_EQ(rawdb::ReadCanonicalHash(*db, 0), Hash());
}

TEST(GenesisSetup, DefaultMainNetwork) {
  auto db = ethdb::NewMemDatabase();
  {
    Records records;
    auto [res, err] = SetupGenesisBlock(*db, nullptr, false);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(res.hash, params::MainnetGenesisHash());
    EXPECT_EQ(*res.config, params::MainnetChainConfig());
    EXPECT_EQ(records.Lines(), std::vector<std::string>{"Writing default main-net genesis block"});
  }
  EXPECT_EQ(rawdb::ReadCanonicalHash(*db, 0), params::MainnetGenesisHash());

  // Opened again without a genesis: the main-network configuration is
  // written again over whatever the database held.
  params::ChainConfig old = params::MainnetChainConfig();
  // The changed fork height makes the stored copy differ from the built-in one, so the rewrite can
  // be seen.
  old.MuirGlacierBlock = BigInt(99999999);
  rawdb::WriteChainConfig(*db, params::MainnetGenesisHash(), &old);
  Records records;
  auto [res, err] = SetupGenesisBlock(*db, nullptr, false);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.hash, params::MainnetGenesisHash());
  EXPECT_EQ(*res.config, params::MainnetChainConfig());
  EXPECT_EQ(*rawdb::ReadChainConfig(*db, params::MainnetGenesisHash()),
            params::MainnetChainConfig());
  EXPECT_TRUE(records.Lines().empty());
}

TEST(GenesisSetup, CustomGenesisAndMismatch) {
  auto db = ethdb::NewMemDatabase();
  Genesis g = Custom();
  Hash hash;
  {
    Records records;
    auto [res, err] = SetupGenesisBlock(*db, &g, false);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(res.config, g.Config) << "the genesis's own configuration";
    ASSERT_NE(res.genesis.block, nullptr);
    hash = res.hash;
    EXPECT_EQ(hash, res.genesis.block->Hash());
    EXPECT_EQ(records.Lines(), std::vector<std::string>{"Writing custom genesis block"});
  }
  {
    auto [res, err] = SetupGenesisBlock(*db, &g, false);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(res.hash, hash);
  }
  Genesis other = Custom();
  other.ExtraData = {0xbe, 0xef};
  auto [res, err] = SetupGenesisBlock(*db, &other, false);
  ASSERT_TRUE(err);
  const auto* mismatch = err.As<GenesisMismatchError>();
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->Stored, hash);
  ASSERT_NE(res.genesis.block, nullptr);
  EXPECT_EQ(mismatch->New, res.genesis.block->Hash());
  // On a mismatch the result describes the genesis that was passed in, while the database keeps
  // the old one. A caller cannot take res.hash as the stored hash without checking err.
  EXPECT_EQ(res.hash, mismatch->New);
  EXPECT_EQ(res.config, other.Config);
  EXPECT_EQ(err.Message(), "database contains incompatible genesis (have " +
                               common::detail::FormatBytes(hash.View(), 'x') + ", new " +
                               common::detail::FormatBytes(mismatch->New.View(), 'x') + ")");
  EXPECT_EQ(rawdb::ReadCanonicalHash(*db, 0), hash) << "the stored genesis stays";
}

TEST(GenesisSetup, ConfigurationByStoredHash) {
  // A database holding only a genesis hash, without configuration: the Warn
  // line, and the configuration chosen by hash is written.
  struct Case {
    Hash stored;
    const params::ChainConfig& want;
  };
  const Case cases[] = {
      {params::MainnetGenesisHash(), params::MainnetChainConfig()},
      {params::TestnetGenesisHash(), params::TestnetChainConfig()},
      {common::HexToHash("0x1234"), params::AllEthashProtocolChanges()},
  };
  for (const Case& c : cases) {
    auto db = ethdb::NewMemDatabase();
    // Only the canonical hash for height 0 is written, with no header or block, so the choice
    // rests on the hash alone. 0x1234 matches neither built-in network and gets the general
    // configuration.
    rawdb::WriteCanonicalHash(*db, c.stored, 0);
    Records records;
    auto [res, err] = SetupGenesisBlock(*db, nullptr, false);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(res.hash, c.stored);
    EXPECT_EQ(*res.config, c.want);
    EXPECT_EQ(records.Lines(),
              std::vector<std::string>{"Found genesis block without chain config"});
    auto written = rawdb::ReadChainConfig(*db, c.stored);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(*written, c.want);
  }
}

TEST(GenesisSetup, OtherChainWithoutGenesisKeepsItsConfiguration) {
  auto db = ethdb::NewMemDatabase();
  Genesis g = Custom();
  g.Config->IstanbulBlock = BigInt(50);
  ASSERT_FALSE(SetupGenesisBlock(*db, &g, false).second);
  const BigInt later(60);
  // Without a genesis, the configuration stored for a custom chain is kept, so 50 stays and 60 is
  // ignored. The main network differs: there the built-in configuration is used and an override
  // does apply.
  auto [res, err] = SetupGenesisBlockWithOverride(*db, nullptr, &later, nullptr, false);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(*res.config, *g.Config) << "the stored configuration, not the override";
  EXPECT_EQ(*rawdb::ReadChainConfig(*db, res.hash), *g.Config) << "nothing written";
}

TEST(GenesisSetup, OverridesChangeTheGenesisConfigurationInPlace) {
  auto db = ethdb::NewMemDatabase();
  Genesis g = Custom();
  ASSERT_FALSE(SetupGenesisBlock(*db, &g, false).second);
  const BigInt istanbul(20), muir(30);
  // The override is written through the shared pointer, so the caller's own genesis changes too.
  // The head is still block 0, so moving the forks is not refused.
  auto [res, err] = SetupGenesisBlockWithOverride(*db, &g, &istanbul, &muir, false);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.config, g.Config);
  EXPECT_EQ(g.Config->IstanbulBlock, BigInt(20));
  EXPECT_EQ(g.Config->MuirGlacierBlock, BigInt(30));
  EXPECT_EQ(*rawdb::ReadChainConfig(*db, res.hash), *g.Config);

  // Built-in configurations are copied before an override, never changed.
  auto main = ethdb::NewMemDatabase();
  rawdb::WriteCanonicalHash(*main, params::MainnetGenesisHash(), 0);
  const BigInt mainIstanbul(9100000);
  auto [mres, merr] = SetupGenesisBlockWithOverride(*main, nullptr, &mainIstanbul, nullptr, false);
  ASSERT_FALSE(merr) << merr.Message();
  EXPECT_EQ(mres.config->IstanbulBlock, mainIstanbul);
  EXPECT_NE(params::MainnetChainConfig().IstanbulBlock, mainIstanbul);

  // An override that breaks the fork order is returned as its error.
  const BigInt early(0);
  Genesis h = Custom();
  h.Config->IstanbulBlock = BigInt(5);
  h.Config->PetersburgBlock = BigInt(5);
  h.Config->ConstantinopleBlock = BigInt(5);
  h.Config->MuirGlacierBlock = BigInt(10);
  auto hdb = ethdb::NewMemDatabase();
  // Equal heights are in order, so three forks at 5 pass. The override then moves Istanbul to 0,
  // ahead of Petersburg and Constantinople at 5, and the order check fails.
  ASSERT_FALSE(SetupGenesisBlock(*hdb, &h, false).second);
  auto [ores, oerr] = SetupGenesisBlockWithOverride(*hdb, &h, &early, nullptr, false);
  EXPECT_TRUE(oerr);
}

TEST(GenesisSetup, HeadAndCompatibility) {
  // The chain's head at block 10; the stored configuration has Homestead
  // at 5 (or 1).
  struct Case {
    const char* name;
    uint64_t storedHomestead;
    uint64_t newHomestead;
    uint64_t head;
    bool refused;
  };
  // The rewind point is one below the lower of the two heights: for 5 and 3 it is 2, and with the
  // head at 10 the change is refused. For 1 and 0 nothing lies below the lower height, the point
  // is 0, and the change goes through. With 50 and 30 a head at 10 has reached neither fork, so
  // the new configuration is written.
  const Case cases[] = {
      {"conflict below the head", 5, 3, 10, true},
      {"conflict at height 0 is rewritten", 5, 3, 0, false},
      {"rewind point 0 is rewritten", 1, 0, 10, false},
      {"conflict above the head is rewritten", 50, 30, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = ethdb::NewMemDatabase();
    Genesis g = Custom();
    g.Config = std::make_shared<params::ChainConfig>();
    g.Config->ChainID = BigInt(5);
    g.Config->HomesteadBlock = BigInt(c.storedHomestead);
    auto [first, ferr] = SetupGenesisBlock(*db, &g, false);
    ASSERT_FALSE(ferr) << ferr.Message();
    // With head 0 the genesis just written already is the head. Otherwise a lone header is enough,
    // because the check needs only the number found through the head marker's hash; nothing links
    // it to the genesis.
    if (c.head != 0) {
      types::Header h;
      h.Number = BigInt(c.head);
      h.Difficulty = BigInt(1);
      rawdb::WriteHeader(common::Context(), *db, h);
      rawdb::WriteHeadHeaderHash(*db, h.Hash());
    }
    Genesis next = g;
    // The copied Genesis shares its configuration with g, so a new one is made before Homestead is
    // changed; otherwise g.Config would change too and the comparisons below could not tell old
    // from new.
    next.Config = std::make_shared<params::ChainConfig>(*g.Config);
    next.Config->HomesteadBlock = BigInt(c.newHomestead);
    auto [res, err] = SetupGenesisBlock(*db, &next, false);
    const params::ChainConfig stored = *rawdb::ReadChainConfig(*db, first.hash);
    if (c.refused) {
      ASSERT_TRUE(err);
      const auto* compat = err.As<params::ConfigCompatError>();
      ASSERT_NE(compat, nullptr) << err.Message();
      EXPECT_EQ(compat->RewindTo, 2u);
      EXPECT_EQ(res.config, next.Config);
      EXPECT_EQ(stored, *g.Config) << "nothing written";
    } else {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(stored, *next.Config);
    }
  }

  // A head marker naming no stored header.
  auto db = ethdb::NewMemDatabase();
  Genesis g = Custom();
  ASSERT_FALSE(SetupGenesisBlock(*db, &g, false).second);
  // No header exists for this hash, so the head's height is unknown. Setup stops with an error and
  // does not assume 0, and the result still has the given configuration.
  rawdb::WriteHeadHeaderHash(*db, common::HexToHash("0xdead"));
  auto [res, err] = SetupGenesisBlock(*db, &g, false);
  EXPECT_EQ(err.Message(), "missing block number for head header hash");
  EXPECT_EQ(res.config, g.Config);
}

}  // namespace
}  // namespace state::core
