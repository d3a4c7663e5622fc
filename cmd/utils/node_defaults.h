// The few node and protocol defaults the tool's flag definitions copy at
// start-up. Nothing in the tool runs a node, a transaction pool or a miner.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/math/bigint.h"
#include "common/types.h"

namespace state::cmd::utils {

using std::chrono::nanoseconds;

struct TxPoolConfig {
  std::vector<common::Address> Locals;
  bool NoLocals = false;
  std::string Journal;
  nanoseconds Rejournal{0};
  uint64_t PriceLimit = 0;
  uint64_t PriceBump = 0;  // percent
  uint64_t AccountSlots = 0;
  uint64_t GlobalSlots = 0;
  uint64_t AccountQueue = 0;
  uint64_t GlobalQueue = 0;
  nanoseconds Lifetime{0};
};

// Journal "transactions.rlp", rejournal 1 h, price limit 1, bump 10 %, 16
// account slots, 4096 global slots, queues 64 and 1024, lifetime 3 h.
extern const TxPoolConfig DefaultTxPoolConfig;

// Which optional data a node keeps.
struct StorageMode {
  bool History = false;
  bool Receipts = false;
  bool TxIndex = false;
  bool Preimages = false;

  // Letters h, p, r, t, in that order, for the flags that are set.
  std::string ToString() const;
};

// History, tx index and preimages ("hpt").
inline constexpr StorageMode DefaultStorageMode{true, false, true, true};

// The home folder joined with ".ethereum", or "" when no home is known.
std::string DefaultDataDir();

// The fields of the protocol service's default configuration that the flag
// definitions take their defaults from.
struct EthDefaults {
  uint64_t NetworkID = 1;
  int SyncMode = 0;  // full
  int LightServ = 0;
  int LightIngress = 0;
  int LightEgress = 0;
  int LightPeers = 100;
  std::vector<std::string> UltraLightServers;
  int UltraLightFraction = 75;
  struct {
    int CachesInMem = 2;
    int CachesOnDisk = 3;
    std::string DatasetDir;  // the home folder joined with ".ethash"
    int DatasetsInMem = 1;
    int DatasetsOnDisk = 2;
  } Ethash;
  TxPoolConfig TxPool;
  struct {
    uint64_t GasFloor = 8000000;
    uint64_t GasCeil = 8000000;
    std::shared_ptr<common::math::BigInt> GasPrice;  // 1 Gwei
    nanoseconds Recommit = std::chrono::seconds(3);
  } Miner;
  struct {
    int Blocks = 20;
    int Percentile = 60;
  } GPO;
};

// Built on first use, from the environment of that moment.
const EthDefaults& EthDefaultConfig();

// The node defaults the flags copy.
struct NodeDefaults {
  std::vector<std::string> HTTPVirtualHosts{"localhost"};
  std::vector<std::string> GraphQLVirtualHosts{"localhost"};
  int MaxPeers = 50;
  int MaxPendingPeers = 0;
};
inline const NodeDefaults NodeDefaultConfig;

}  // namespace state::cmd::utils
