// Flag definitions of the node's command line, and the converter that puts
// some of them on the tool's command tree. Only "metrics" and
// "metrics.expensive" reach the command line; the others are defined and get
// their defaults at start-up (Init) but are never registered.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "cmd/utils/customflags.h"
#include "core/txpool_config.h"
#include "eth/downloader/sync_mode.h"
#include "eth/storage_mode.h"
#include "internal/debug/flags.h"

namespace state::cmd::utils {

// The records whose defaults the flags below copy at start-up, besides
// node::DefaultConfig and eth::DefaultConfig.
using core::DefaultTxPoolConfig;
using core::TxPoolConfig;
using eth::DefaultStorageMode;
using eth::StorageMode;

struct BoolFlag {
  std::string Name;
  std::string Usage;
  std::string String() const;
};
struct IntFlag {
  std::string Name;
  std::string Usage;
  int64_t Value = 0;
  std::string String() const;
};
struct StringFlag {
  std::string Name;
  std::string Usage;
  std::string Value = {};
  std::string String() const;
};
struct Uint64Flag {
  std::string Name;
  std::string Usage;
  uint64_t Value = 0;
  std::string String() const;
};
struct DurationFlag {
  std::string Name;
  std::string Usage;
  std::chrono::nanoseconds Value{0};
  std::string String() const;
};

// The kinds the command tree accepts.
using CommandFlag = std::variant<BoolFlag, IntFlag, StringFlag>;

// Registers each definition on app as a flag that its subcommands accept too
// (the same name, no shorthand; text and integer flags with the definition's
// default, boolean ones false), bound to a cell of values, so the diagnostics
// set-up reads it back by name. values must outlive app.
void CobraFlags(CLI::App& app, internal::debug::FlagValues& values,
                std::span<const CommandFlag> flags);

extern BoolFlag MetricsEnabledFlag;
extern BoolFlag MetricsEnabledExpensiveFlag;

extern DirectoryFlag DataDirFlag;
extern StringFlag StorageModeFlag;
extern DirectoryFlag DocRootFlag;
extern Uint64Flag NetworkIdFlag;
extern DirectoryFlag EthashDatasetDirFlag;
extern BigFlag MinerGasPriceFlag;
extern BigFlag MinerLegacyGasPriceFlag;

extern IntFlag LightPeersFlag;
extern IntFlag LightLegacyPeersFlag;
extern IntFlag LightMaxPeersFlag;
extern IntFlag LightLegacyServFlag;
extern IntFlag LightServeFlag;
extern IntFlag LightIngressFlag;
extern IntFlag LightEgressFlag;
extern StringFlag UltraLightServersFlag;
extern IntFlag UltraLightFractionFlag;
extern IntFlag EthashCachesInMemoryFlag;
extern IntFlag EthashCachesOnDiskFlag;
extern IntFlag EthashDatasetsInMemoryFlag;
extern IntFlag EthashDatasetsOnDiskFlag;
extern StringFlag TxPoolJournalFlag;
extern DurationFlag TxPoolRejournalFlag;
extern Uint64Flag TxPoolPriceLimitFlag;
extern Uint64Flag TxPoolPriceBumpFlag;
extern Uint64Flag TxPoolAccountSlotsFlag;
extern Uint64Flag TxPoolGlobalSlotsFlag;
extern Uint64Flag TxPoolAccountQueueFlag;
extern Uint64Flag TxPoolGlobalQueueFlag;
extern DurationFlag TxPoolLifetimeFlag;
extern Uint64Flag MinerGasTargetFlag;
extern Uint64Flag MinerLegacyGasTargetFlag;
extern Uint64Flag MinerGasLimitFlag;
extern DurationFlag MinerRecommitIntervalFlag;
extern StringFlag RPCVirtualHostsFlag;
extern StringFlag GraphQLVirtualHostsFlag;
extern IntFlag MaxPeersFlag;
extern IntFlag MaxPendingPeersFlag;
extern IntFlag GpoBlocksFlag;
extern IntFlag GpoPercentileFlag;

// The default synchronisation mode (full); read by nothing in the tool.
extern eth::downloader::SyncMode defaultSyncMode;

// Start-up, after node::Init and eth::Init: the help settings of the flag
// framework, then every default above copied from the node and protocol
// defaults.
void Init();

}  // namespace state::cmd::utils
