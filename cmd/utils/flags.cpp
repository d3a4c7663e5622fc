/*
 * Defines the node's flags as global objects, renders their help lines and binds a chosen few to a
 * CLI::App. The definitions start with a name and a usage text but no real default; Init fills the
 * defaults in from the node, protocol and transaction pool records. CobraFlags takes its
 * definitions as an argument and ties each one to a cell of the caller's FlagValues, so parsed
 * values land there and the definitions stay unchanged.
 */
#include "cmd/utils/flags.h"

#include <fmt/format.h>

#include "cmd/utils/help.h"
#include "eth/config.h"
#include "node/defaults.h"

namespace state::cmd::utils {

namespace {

// Commas go between parts without a space: {"a", "b"} gives "a,b", and an empty list gives "".
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += parts[i];
  }
  return out;
}

// Prints hours, minutes and whole seconds, dropping any fraction: 90 minutes is 5400 s and gives
// "1h30m0s", while 1500 ms gives "0h0m1s". Hours are not folded into days.
std::string DurationText(std::chrono::nanoseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return fmt::format("{}h{}m{}s", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace

// A switch takes no value, so both the placeholder and the default text are empty.
std::string BoolFlag::String() const { return helpLine(Name, "", Usage, ""); }
std::string IntFlag::String() const {
  // Zero is passed on as the text "0", not as an absent default.
  return helpLine(Name, "value", Usage, fmt::format("{}", Value));
}
std::string StringFlag::String() const {
  // The default is quoted to set it apart from the usage text; an empty one is passed as no
  // default at all.
  return helpLine(Name, "value", Usage, Value.empty() ? "" : "\"" + Value + "\"");
}
std::string Uint64Flag::String() const {
  return helpLine(Name, "value", Usage, fmt::format("{}", Value));
}
std::string DurationFlag::String() const {
  return helpLine(Name, "value", Usage, DurationText(Value));
}

// Works in a fixed order for each definition: Set stores the default and thereby fixes the type
// the cell holds, then Cell hands out its address for CLI11 to write through. The binding is by
// reference, so a cell must not move while later definitions are added or while the app can still
// parse.
void CobraFlags(CLI::App& app, internal::debug::FlagValues& values,
                std::span<const CommandFlag> flags) {
  // CLI11 copies this setting into a subcommand when the subcommand is created, so CobraFlags has
  // to run before add_subcommand. A flag written after a subcommand's name is then passed up to
  // app.
  app.fallthrough();
  for (const CommandFlag& def : flags) {
    // The lambda is compiled once per kind in CommandFlag. The final else stands for StringFlag,
    // so a kind added to the variant needs its own branch before it.
    std::visit(
        [&](const auto& f) {
          using T = std::decay_t<decltype(f)>;
          const std::string name = "--" + f.Name;
          if constexpr (std::is_same_v<T, BoolFlag>) {
            // The argument's type matters as much as its value: std::get<bool> below throws if the
            // cell holds another alternative.
            values.Set(f.Name, false);
            app.add_flag(name, std::get<bool>(*values.Cell(f.Name)), f.Usage);
          } else if constexpr (std::is_same_v<T, IntFlag>) {
            values.Set(f.Name, f.Value);
            // capture_default_str records the variable's value at the time of the call, which is
            // why the default is stored in the cell first.
            app.add_option(name, std::get<int64_t>(*values.Cell(f.Name)), f.Usage)
                ->capture_default_str();
          } else {
            values.Set(f.Name, f.Value);
            auto* opt = app.add_option(name, std::get<std::string>(*values.Cell(f.Name)), f.Usage);
            // Without this check the help would show an empty default for a text flag that has
            // none.
            if (!f.Value.empty()) opt->capture_default_str();
          }
        },
        def);
  }
}

BoolFlag MetricsEnabledFlag{"metrics", "Enable metrics collection and reporting"};
BoolFlag MetricsEnabledExpensiveFlag{"metrics.expensive",
                                     "Enable expensive metrics collection and reporting"};

// The second member is the directory value, left empty until Init, and the last is the environment
// variable's name. StringFlag orders its members differently: name, usage, then value.
DirectoryFlag DataDirFlag{"datadir", {}, "Data directory for the databases and keystore", ""};
StringFlag StorageModeFlag{
    "storage-mode",
    "Configures the storage mode of the app: h - write history, p - write preimages, "
    "r - write receipts, t - write tx lookup index",
    ""};
DirectoryFlag DocRootFlag{"docroot", {}, "Document Root for HTTPClient file scheme", ""};
Uint64Flag NetworkIdFlag{"networkid", "Network identifier (integer, 1=Frontier)"};
DirectoryFlag EthashDatasetDirFlag{"ethash.dagdir", {}, "Directory to store the ethash mining DAGs",
                                   ""};
// The integer pointer stays null until Init, so nothing may dereference it before then.
BigFlag MinerGasPriceFlag{"miner.gasprice", nullptr,
                          "Minimum gas price for mining a transaction", ""};
BigFlag MinerLegacyGasPriceFlag{"gasprice", nullptr,
                                "Minimum gas price for mining a transaction (deprecated)", ""};

IntFlag LightPeersFlag{"lightpeers", "Maximum number of light clients to serve, or light servers to attach to"};
// Carries the same name as LightPeersFlag. CLI11 rejects a second option of the same name, so one
// app can take only one of the two.
IntFlag LightLegacyPeersFlag{"lightpeers", "Maximum number of light clients to serve (deprecated)"};
IntFlag LightMaxPeersFlag{"light.maxpeers", "Maximum number of light clients to serve"};
IntFlag LightLegacyServFlag{"lightserv", "Percentage of time allowed for serving light requests (deprecated)"};
IntFlag LightServeFlag{"light.serve", "Percentage of time allowed for serving light requests"};
IntFlag LightIngressFlag{"light.ingress", "Incoming bandwidth limit for serving light clients (KB/s)"};
IntFlag LightEgressFlag{"light.egress", "Outgoing bandwidth limit for serving light clients (KB/s)"};
StringFlag UltraLightServersFlag{"ulc.servers", "List of trusted ultra-light servers"};
IntFlag UltraLightFractionFlag{"ulc.fraction", "Minimum % of trusted ultra-light servers required to announce a new head"};
IntFlag EthashCachesInMemoryFlag{"ethash.cachesinmem", "Number of recent ethash caches to keep in memory"};
IntFlag EthashCachesOnDiskFlag{"ethash.cachesondisk", "Number of recent ethash caches to keep on disk"};
IntFlag EthashDatasetsInMemoryFlag{"ethash.dagsinmem", "Number of recent ethash mining DAGs to keep in memory"};
IntFlag EthashDatasetsOnDiskFlag{"ethash.dagsondisk", "Number of recent ethash mining DAGs to keep on disk"};
StringFlag TxPoolJournalFlag{"txpool.journal", "Disk journal for local transaction to survive node restarts"};
DurationFlag TxPoolRejournalFlag{"txpool.rejournal", "Time interval to regenerate the local transaction journal"};
Uint64Flag TxPoolPriceLimitFlag{"txpool.pricelimit", "Minimum gas price limit to enforce for acceptance into the pool"};
Uint64Flag TxPoolPriceBumpFlag{"txpool.pricebump", "Price bump percentage to replace an already existing transaction"};
Uint64Flag TxPoolAccountSlotsFlag{"txpool.accountslots", "Minimum number of executable transaction slots guaranteed per account"};
Uint64Flag TxPoolGlobalSlotsFlag{"txpool.globalslots", "Maximum number of executable transaction slots for all accounts"};
Uint64Flag TxPoolAccountQueueFlag{"txpool.accountqueue", "Maximum number of non-executable transaction slots permitted per account"};
Uint64Flag TxPoolGlobalQueueFlag{"txpool.globalqueue", "Maximum number of non-executable transaction slots for all accounts"};
DurationFlag TxPoolLifetimeFlag{"txpool.lifetime", "Maximum amount of time non-executable transaction are queued"};
Uint64Flag MinerGasTargetFlag{"miner.gastarget", "Target gas floor for mined blocks"};
Uint64Flag MinerLegacyGasTargetFlag{"targetgaslimit", "Target gas floor for mined blocks (deprecated)"};
Uint64Flag MinerGasLimitFlag{"miner.gaslimit", "Target gas ceiling for mined blocks"};
DurationFlag MinerRecommitIntervalFlag{"miner.recommit", "Time interval to recreate the block being mined"};
StringFlag RPCVirtualHostsFlag{"rpcvhosts", "Comma separated list of virtual hostnames from which to accept requests"};
StringFlag GraphQLVirtualHostsFlag{"graphql.vhosts", "Comma separated list of virtual hostnames from which to accept GraphQL requests"};
IntFlag MaxPeersFlag{"maxpeers", "Maximum number of network peers (network disabled if set to 0)"};
IntFlag MaxPendingPeersFlag{"maxpendpeers", "Maximum number of pending connection attempts (defaults used if set to 0)"};
IntFlag GpoBlocksFlag{"gpoblocks", "Number of recent blocks to check for gas prices"};
IntFlag GpoPercentileFlag{"gpopercentile", "Suggested gas price is the given percentile of a set of recent transaction gas prices"};

eth::downloader::SyncMode defaultSyncMode;

// Copies at run time instead of in the definitions above, because the source records are
// themselves filled by node::Init and eth::Init; run earlier, it would copy whatever they held at
// that moment. Later changes to those records do not reach the flags, except through the shared
// gas price.
void Init() {
  InstallHelpSettings();

  const eth::Config& eth = eth::DefaultConfig;
  const node::Config& node = node::DefaultConfig;
  DataDirFlag.Value.Value = node::DefaultDataDir();
  // The mode is kept as its letters, such as "hpt", since the flag holds text.
  StorageModeFlag.Value = DefaultStorageMode.ToString();
  DocRootFlag.Value.Value = node::homeDir();
  NetworkIdFlag.Value = eth.NetworkID;
  EthashDatasetDirFlag.Value.Value = eth.Ethash.DatasetDir;
  // These two lines copy a shared pointer, not a number. Both flags and the protocol defaults then
  // refer to one integer, so a value parsed through either flag would change the default
  // configuration too.
  MinerGasPriceFlag.Value = eth.Miner.GasPrice;
  MinerLegacyGasPriceFlag.Value = eth.Miner.GasPrice;

  // Several flags may draw on one field: LightPeers feeds three here and LightServ feeds two, so
  // old and new names start with equal defaults.
  LightPeersFlag.Value = eth.LightPeers;
  LightLegacyPeersFlag.Value = eth.LightPeers;
  LightMaxPeersFlag.Value = eth.LightPeers;
  LightLegacyServFlag.Value = eth.LightServ;
  LightServeFlag.Value = eth.LightServ;
  LightIngressFlag.Value = eth.LightIngress;
  LightEgressFlag.Value = eth.LightEgress;
  UltraLightServersFlag.Value = Join(eth.UltraLightServers);
  UltraLightFractionFlag.Value = eth.UltraLightFraction;
  EthashCachesInMemoryFlag.Value = eth.Ethash.CachesInMem;
  EthashCachesOnDiskFlag.Value = eth.Ethash.CachesOnDisk;
  EthashDatasetsInMemoryFlag.Value = eth.Ethash.DatasetsInMem;
  EthashDatasetsOnDiskFlag.Value = eth.Ethash.DatasetsOnDisk;
  // The two journal settings come from the pool's own default record, while the pool limits after
  // them come from the copy inside the protocol configuration. A new default has to be set in the
  // record its flag reads.
  TxPoolJournalFlag.Value = DefaultTxPoolConfig.Journal;
  TxPoolRejournalFlag.Value = DefaultTxPoolConfig.Rejournal;
  TxPoolPriceLimitFlag.Value = eth.TxPool.PriceLimit;
  TxPoolPriceBumpFlag.Value = eth.TxPool.PriceBump;
  TxPoolAccountSlotsFlag.Value = eth.TxPool.AccountSlots;
  TxPoolGlobalSlotsFlag.Value = eth.TxPool.GlobalSlots;
  TxPoolAccountQueueFlag.Value = eth.TxPool.AccountQueue;
  TxPoolGlobalQueueFlag.Value = eth.TxPool.GlobalQueue;
  TxPoolLifetimeFlag.Value = eth.TxPool.Lifetime;
  // Both gas target names take the floor; the gas limit takes the ceiling.
  MinerGasTargetFlag.Value = eth.Miner.GasFloor;
  MinerLegacyGasTargetFlag.Value = eth.Miner.GasFloor;
  MinerGasLimitFlag.Value = eth.Miner.GasCeil;
  MinerRecommitIntervalFlag.Value = eth.Miner.Recommit;
  // A list of hosts becomes one comma-separated text, the form the flag's usage describes.
  RPCVirtualHostsFlag.Value = Join(node.HTTPVirtualHosts);
  GraphQLVirtualHostsFlag.Value = Join(node.GraphQLVirtualHosts);
  MaxPeersFlag.Value = node.P2P.MaxPeers;
  MaxPendingPeersFlag.Value = node.P2P.MaxPendingPeers;
  GpoBlocksFlag.Value = eth.GPO.Blocks;
  GpoPercentileFlag.Value = eth.GPO.Percentile;
  defaultSyncMode = eth.SyncMode;
}

}  // namespace state::cmd::utils
