/*
 * Builds the default settings of the chain service in two stages. Constants are filled in when the
 * program loads, and Init later adds the gas price, the transaction pool settings and the dataset
 * folder, which depends on the user's home. Init also fills the protocol tables and the error
 * texts, which are empty until then. Code that needs those values must therefore run after Init.
 */
#include "eth/config.h"

#include "eth/protocol.h"
#include "internal/debug/expand_home.h"

namespace state::eth {

using namespace std::chrono_literals;

Config DefaultConfig = [] {
  Config c;
  c.NetworkID = 1;
  c.SyncMode = downloader::FullSync;
  c.StorageMode = DefaultStorageMode;
  c.LightPeers = 100;
  c.UltraLightFraction = 75;
  c.DatabaseCache = 512;
  c.TrieCleanCache = 256;
  c.TrieDirtyCache = 256;
  c.TrieTimeout = 60min;
  c.Miner.GasFloor = 8000000;
  c.Miner.GasCeil = 8000000;
  c.Miner.Recommit = 3s;
  c.Ethash.CacheDir = "ethash";
  c.Ethash.CachesInMem = 2;
  c.Ethash.CachesOnDisk = 3;
  c.Ethash.DatasetsInMem = 1;
  c.Ethash.DatasetsOnDisk = 2;
  c.Ethash.PowMode = consensus::ethash::ModeNormal;
  c.GPO.Blocks = 20;
  c.GPO.Percentile = 60;
  return c;
}();

std::map<uint32_t, uint64_t> ProtocolLengths;
std::map<uint32_t, uint64_t> DebugLengths;
std::map<uint32_t, uint64_t> MGRLengths;
std::map<int, std::string> errorToString;

// Each assignment replaces a whole value, so a repeated call refreshes the settings. GasPrice gets
// a new integer each time, while copies of the configuration made earlier keep the old one.
void Init() {
  DefaultConfig.Miner.GasPrice = std::make_shared<BigInt>(1000000000);
  DefaultConfig.TxPool = core::DefaultTxPoolConfig;

  DebugLengths = {{dbg1, 2}};
  MGRLengths = {{mgr1, 2}};
  ProtocolLengths = {{eth63, 17}, {eth64, 17}, {eth65, 17}};
  errorToString = {
      {ErrMsgTooLarge, "Message too long"},
      {ErrDecode, "Invalid message"},
      {ErrInvalidMsgCode, "Invalid message code"},
      {ErrProtocolVersionMismatch, "Protocol version mismatch"},
      {ErrNetworkIDMismatch, "Network ID mismatch"},
      {ErrGenesisMismatch, "Genesis mismatch"},
      {ErrForkIDRejected, "Fork ID rejected"},
      {ErrNoStatusMsg, "No status message"},
      {ErrExtraStatusMsg, "Extra status message"},
      {ErrNotImplemented, "Not implemented yet"},
  };

  // Unlike the node's data folder, an unknown home gives a relative folder
  // rather than none.
  std::string home = internal::debug::HomeDir();
  // CleanPath removes the doubled slash that a home ending in a slash produces: "/root/" gives
  // "/root//.ethash" and then "/root/.ethash".
  DefaultConfig.Ethash.DatasetDir =
      home.empty() ? ".ethash" : internal::debug::CleanPath(home + "/.ethash");
}

}  // namespace state::eth
