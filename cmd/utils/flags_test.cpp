/*
 * Pins the default values of the flags and checks how definitions are put on a command line. The
 * first two tests read the default records directly, the third runs the start-up sequence and
 * compares the flags with literal values, and the last drives CobraFlags through CLI11 and reads
 * the results back by name. A deliberate change of a default has to be repeated in these tables.
 */
#include "cmd/utils/flags.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "eth/config.h"
#include "node/defaults.h"

namespace state::cmd::utils {
namespace {

using namespace std::chrono_literals;

TEST(Defaults, TxPoolConfig) {
  const TxPoolConfig& c = DefaultTxPoolConfig;
  EXPECT_TRUE(c.Locals.empty());
  EXPECT_FALSE(c.NoLocals);
  EXPECT_EQ(c.Journal, "transactions.rlp");
  EXPECT_EQ(c.Rejournal, 1h);
  EXPECT_EQ(c.PriceLimit, 1u);
  EXPECT_EQ(c.PriceBump, 10u);
  EXPECT_EQ(c.AccountSlots, 16u);
  EXPECT_EQ(c.GlobalSlots, 4096u);
  EXPECT_EQ(c.AccountQueue, 64u);
  EXPECT_EQ(c.GlobalQueue, 1024u);
  EXPECT_EQ(c.Lifetime, 3h);
}

// The braces follow the order of the struct's members, not of the letters: the second member gives
// "r", which comes third in "hprt". With no member set the text is empty.
TEST(Defaults, StorageModeText) {
  struct Case {
    StorageMode m;
    const char* want;
  } cases[] = {
      {DefaultStorageMode, "hpt"},
      {{true, true, true, true}, "hprt"},
      {{}, ""},
      {{false, true, false, false}, "r"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.m.ToString(), c.want);
}

// The order of the first lines matters. The expected paths lie under /home/u, so HOME is set
// before node::Init and eth::Init, and the flags' own Init copies from those records last.
TEST(Defaults, FlagValuesAfterInit) {
  setenv("HOME", "/home/u", 1);
  node::Init("state");
  eth::Init();
  Init();
  struct IntCase {
    // A reference, so the table reads the global flag itself and not a copy of it.
    const IntFlag& f;
    const char* name;
    int64_t want;
  } ints[] = {
      {LightPeersFlag, "lightpeers", 100},
      {LightLegacyPeersFlag, "lightpeers", 100},
      {LightMaxPeersFlag, "light.maxpeers", 100},
      {LightLegacyServFlag, "lightserv", 0},
      {LightServeFlag, "light.serve", 0},
      {LightIngressFlag, "light.ingress", 0},
      {LightEgressFlag, "light.egress", 0},
      {UltraLightFractionFlag, "ulc.fraction", 75},
      {EthashCachesInMemoryFlag, "ethash.cachesinmem", 2},
      {EthashCachesOnDiskFlag, "ethash.cachesondisk", 3},
      {EthashDatasetsInMemoryFlag, "ethash.dagsinmem", 1},
      {EthashDatasetsOnDiskFlag, "ethash.dagsondisk", 2},
      {MaxPeersFlag, "maxpeers", 50},
      {MaxPendingPeersFlag, "maxpendpeers", 0},
      {GpoBlocksFlag, "gpoblocks", 20},
      {GpoPercentileFlag, "gpopercentile", 60},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(c.f.Name, c.name);
    EXPECT_EQ(c.f.Value, c.want) << c.name;
  }
  struct U64Case {
    const Uint64Flag& f;
    const char* name;
    uint64_t want;
  } u64s[] = {
      {NetworkIdFlag, "networkid", 1},
      {TxPoolPriceLimitFlag, "txpool.pricelimit", 1},
      {TxPoolPriceBumpFlag, "txpool.pricebump", 10},
      {TxPoolAccountSlotsFlag, "txpool.accountslots", 16},
      {TxPoolGlobalSlotsFlag, "txpool.globalslots", 4096},
      {TxPoolAccountQueueFlag, "txpool.accountqueue", 64},
      {TxPoolGlobalQueueFlag, "txpool.globalqueue", 1024},
      {MinerGasTargetFlag, "miner.gastarget", 8000000},
      {MinerLegacyGasTargetFlag, "targetgaslimit", 8000000},
      {MinerGasLimitFlag, "miner.gaslimit", 8000000},
  };
  for (const U64Case& c : u64s) {
    EXPECT_EQ(c.f.Name, c.name);
    EXPECT_EQ(c.f.Value, c.want) << c.name;
  }
  struct StrCase {
    // These are copies, taken when the table is built, so it has to come after Init.
    std::string name, got, want;
  } strs[] = {
      {StorageModeFlag.Name, StorageModeFlag.Value, "hpt"},
      {UltraLightServersFlag.Name, UltraLightServersFlag.Value, ""},
      {TxPoolJournalFlag.Name, TxPoolJournalFlag.Value, "transactions.rlp"},
      {RPCVirtualHostsFlag.Name, RPCVirtualHostsFlag.Value, "localhost"},
      {GraphQLVirtualHostsFlag.Name, GraphQLVirtualHostsFlag.Value, "localhost"},
      {DataDirFlag.Name, DataDirFlag.Value.String(), "/home/u/.ethereum"},
      {DocRootFlag.Name, DocRootFlag.Value.String(), "/home/u"},
      {EthashDatasetDirFlag.Name, EthashDatasetDirFlag.Value.String(), "/home/u/.ethash"},
  };
  for (const StrCase& c : strs) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_EQ(TxPoolRejournalFlag.Value, 1h);
  EXPECT_EQ(TxPoolLifetimeFlag.Value, 3h);
  EXPECT_EQ(MinerRecommitIntervalFlag.Value, 3s);
  // ASSERT ends the test here on a null pointer, before the lines below dereference it.
  ASSERT_NE(MinerGasPriceFlag.Value, nullptr);
  // Compares the pointers, not the amounts: both flags must hold the same integer object, and two
  // equal but separate integers would fail.
  EXPECT_EQ(MinerGasPriceFlag.Value, MinerLegacyGasPriceFlag.Value);
  EXPECT_EQ(MinerGasPriceFlag.Value->String(), "1000000000");
  EXPECT_EQ(MetricsEnabledFlag.Name, "metrics");
  EXPECT_EQ(MetricsEnabledExpensiveFlag.Name, "metrics.expensive");
  EXPECT_EQ(defaultSyncMode, 0);
}

TEST(CobraFlags, RegistersEachKindWithItsDefault) {
  const std::vector<CommandFlag> defs{
      BoolFlag{"on", "a switch"},
      StringFlag{"text", "a text", "preset"},
      IntFlag{"count", "a number", 42},
  };
  // Covers the untouched defaults, a value given as the next argument (where "-3" is read as a
  // number and not as a flag), and the "=" form after a subcommand.
  struct Case {
    std::vector<const char*> args;
    bool on;
    std::string text;
    int64_t count;
  } cases[] = {
      {{"prog"}, false, "preset", 42},
      {{"prog", "--on", "--text", "x", "--count", "-3"}, true, "x", -3},
      {{"prog", "sub", "--on", "--count=7"}, true, "preset", 7},  // subcommands accept them
  };
  for (const Case& c : cases) {
    // Each case gets a new app and new cells, so no parsed value carries over into the next.
    CLI::App app;
    internal::debug::FlagValues values;
    // Must precede add_subcommand, since "sub" takes over the fallthrough setting when it is
    // created.
    CobraFlags(app, values, defs);
    app.add_subcommand("sub");
    app.parse(static_cast<int>(c.args.size()), const_cast<char**>(c.args.data()));
    // Starts as the opposite of the expected value, so a GetBool that wrote nothing would be
    // caught. The empty text and the zero count serve the same purpose.
    bool on = !c.on;
    std::string text;
    int64_t count = 0;
    ASSERT_FALSE(values.GetBool("on", on));
    ASSERT_FALSE(values.GetString("text", text));
    ASSERT_FALSE(values.GetInt("count", count));
    EXPECT_EQ(on, c.on);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(count, c.count);
  }
}

}  // namespace
}  // namespace state::cmd::utils
