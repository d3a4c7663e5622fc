// The configuration of the chain protocol service (eth::Config), its default
// DefaultConfig and its two TOML forms. The tool runs no protocol service:
// its start-up completes DefaultConfig (Init) and the command line takes flag
// defaults from it.
//
// TOML forms (MarshalTOML, UnmarshalTOML). Members are named after the
// fields. The written form holds, in this order: Genesis*, NetworkID,
// SyncMode, DiscoveryURLs, NoPruning, NoPrefetch, LightIngress*,
// LightEgress*, StorageMode, ArchiveSyncInterval, LightServ*, LightPeers*,
// OnlyAnnounce, DatabaseCache, DatabaseFreezer, TrieCleanCache,
// TrieDirtyCache, TrieTimeout, Miner, Ethash, TxPool, GPO,
// EnablePreimageRecording, EWASMInterpreter, EVMInterpreter, RPCGasCap*,
// Checkpoint*, CheckpointOracle*, OverrideIstanbul*, OverrideMuirGlacier*
// (* left out when empty or absent). StorageMode is the letter text of the
// storage mode and OnlyAnnounce is always false: no field holds it.
// The read form takes the same members, each optional, except that the
// storage mode comes only from "Mode": a written document does not carry
// its mode back. Fields neither form names (DownloadOnly, the pruning
// settings, the ultra-light settings) and those never in a file (Whitelist,
// SkipBcVersionCheck, DatabaseHandles, DocRoot) keep their values.
//
// Member values: integers and bools as such; SyncMode as its text; the
// storage mode as its letters; durations as integer nanoseconds; addresses,
// hashes and byte strings as "0x" hex texts; arbitrary-precision integers as
// decimal texts (an integer member is read too); Genesis as the text of its
// JSON file; Miner, Ethash, TxPool, GPO, Checkpoint (SectionIndex,
// SectionHead, CHTRoot, BloomRoot) and CheckpointOracle (Address, Signers,
// Threshold) as tables of their fields. Miner's Etherbase, Notify and
// ExtraData and GPO's Default are left out when empty; Ethash's Log is never
// in a file (reading an Ethash table leaves it null: a nested record is
// replaced whole).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/math/bigint.h"
#include "common/toml/value.h"
#include "common/types.h"
#include "consensus/ethash/ethash.h"
#include "core/genesis.h"
#include "core/txpool_config.h"
#include "eth/downloader/sync_mode.h"
#include "eth/gasprice/config.h"
#include "eth/storage_mode.h"
#include "miner/config.h"
#include "params/checkpoint.h"

namespace state::eth {

using common::math::BigInt;
using std::chrono::nanoseconds;

struct Config {
  // The genesis block to start from; absent: the network's own.
  std::shared_ptr<core::Genesis> Genesis;

  uint64_t NetworkID = 0;
  downloader::SyncMode SyncMode;
  std::vector<std::string> DiscoveryURLs;  // DNS discovery trees
  bool NoPruning = false;
  bool NoPrefetch = false;
  eth::StorageMode StorageMode;
  bool DownloadOnly = false;
  int ArchiveSyncInterval = 0;
  uint64_t BlocksBeforePruning = 0;
  uint64_t BlocksToPrune = 0;
  nanoseconds PruningTimeout{0};

  // Block hashes a peer must agree with, by block number.
  std::map<uint64_t, common::Hash> Whitelist;

  // Light client and server settings.
  int LightServ = 0;     // percent of time spent serving light requests
  int LightIngress = 0;  // KB/s
  int LightEgress = 0;   // KB/s
  int LightPeers = 0;
  std::vector<std::string> UltraLightServers;
  int UltraLightFraction = 0;  // percent of trusted servers needed
  bool UltraLightOnlyAnnounce = false;

  bool SkipBcVersionCheck = false;
  int DatabaseHandles = 0;
  int DatabaseCache = 0;  // MB
  std::string DatabaseFreezer;
  int TrieCleanCache = 0;  // MB
  int TrieDirtyCache = 0;  // MB
  nanoseconds TrieTimeout{0};

  miner::Config Miner;
  consensus::ethash::Config Ethash;
  core::TxPoolConfig TxPool;
  gasprice::Config GPO;

  bool EnablePreimageRecording = false;
  std::string DocRoot;
  std::string EWASMInterpreter;
  std::string EVMInterpreter;
  std::optional<BigInt> RPCGasCap;  // gas limit of RPC calls; absent: none

  std::shared_ptr<params::TrustedCheckpoint> Checkpoint;
  std::shared_ptr<params::CheckpointOracleConfig> CheckpointOracle;

  std::optional<BigInt> OverrideIstanbul;
  std::optional<BigInt> OverrideMuirGlacier;

  // The written form (see the file comment). The error is always empty.
  std::pair<common::toml::Value, Error> MarshalTOML() const;

  // Calls decode on an empty table. Its error, or a member of the wrong kind
  // or range ("toml: <member path>: ..."), is returned with this record
  // untouched. Then every member present is copied in field order, nested
  // records replacing the whole field; a "Mode" that StorageModeFromString
  // refuses returns its error at once, the members before it already copied
  // and the later ones not.
  Error UnmarshalTOML(const common::toml::Decode& decode);
};

// Network 1, full sync, storage mode "hpt", 100 light peers, ultra-light
// fraction 75, database cache 512, trie caches 256 and 256, trie timeout 60
// min; miner gas floor and ceiling 8000000, recommit 3 s; ethash caches
// "ethash" with 2 in memory and 3 on disk, datasets 1 and 2; oracle 20 blocks
// at the 60th percentile; everything else zero, empty or absent. Init sets
// Miner.GasPrice (1 Gwei), TxPool (core::DefaultTxPoolConfig) and
// Ethash.DatasetDir. Written only by start-up.
extern Config DefaultConfig;

// Start-up, after core: completes DefaultConfig and builds the protocol
// tables (eth/protocol.h). Ethash.DatasetDir becomes the home folder
// (internal::debug::HomeDir) joined with ".ethash", or the relative ".ethash"
// when no home is known.
void Init();

}  // namespace state::eth
