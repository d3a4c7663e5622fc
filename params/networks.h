// The built-in networks: genesis hashes of the public networks, their chain
// configurations, the test configurations, and the per-network checkpoint,
// checkpoint-oracle and DNS-discovery data.
//
// Everything here is built once, on first use (Init() does it at start-up),
// and never destroyed, so any thread may read it at any time, exit
// included. Each name returns the one shared object: two calls give the same
// reference, and nothing ever changes it (the objects are const).
//
// Use ChainConfig by reference; copy one to make a variant of it:
//
//   const params::ChainConfig& main = params::MainnetChainConfig();
//   params::ChainConfig custom = params::AllEthashProtocolChanges();
//   custom.ChainID = BigInt(7);
#pragma once

#include <map>
#include <string>

#include "common/types.h"
#include "params/checkpoint.h"
#include "params/config.h"

namespace state::params {

// Hashes of block 0 of the public networks.
const common::Hash& MainnetGenesisHash();
const common::Hash& TestnetGenesisHash();  // Ropsten
const common::Hash& RinkebyGenesisHash();
const common::Hash& GoerliGenesisHash();

// The public networks.
const ChainConfig& MainnetChainConfig();
const ChainConfig& TestnetChainConfig();  // Ropsten
const ChainConfig& RinkebyChainConfig();
const ChainConfig& GoerliChainConfig();

// Every fork from genesis (chain id 1337), sealed by proof of work or by
// proof of authority (the latter without Istanbul).
const ChainConfig& AllEthashProtocolChanges();
const ChainConfig& AllCliqueProtocolChanges();
// Every fork from genesis, chain id 1, proof of work.
const ChainConfig& TestChainConfig();
// TestChainConfig().Rules(0): chain id 1, every flag set.
const Rules& TestRules();

// Per public network. These values are placeholders (zero hashes, no
// signers, empty URLs): nothing in the system reads them.
const TrustedCheckpoint& MainnetTrustedCheckpoint();
const TrustedCheckpoint& TestnetTrustedCheckpoint();
const TrustedCheckpoint& RinkebyTrustedCheckpoint();
const TrustedCheckpoint& GoerliTrustedCheckpoint();
const CheckpointOracleConfig& MainnetCheckpointOracle();
const CheckpointOracleConfig& TestnetCheckpointOracle();
const CheckpointOracleConfig& RinkebyCheckpointOracle();
const CheckpointOracleConfig& GoerliCheckpointOracle();

// The same, keyed by genesis hash.
const std::map<common::Hash, TrustedCheckpoint>& TrustedCheckpoints();
const std::map<common::Hash, CheckpointOracleConfig>& CheckpointOracles();
// The DNS node-discovery tree of each public network, by genesis hash.
const std::map<common::Hash, std::string>& KnownDNSNetworks();

}  // namespace state::params
