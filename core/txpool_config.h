// The transaction pool's settings and their defaults. The tool runs no pool:
// the protocol configuration (eth::Config) holds a copy and the command line
// takes its flag defaults from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

namespace state::core {

struct TxPoolConfig {
  std::vector<common::Address> Locals;  // accounts treated as local
  bool NoLocals = false;                // no exemptions for local transactions
  std::string Journal;                  // file of local transactions kept across restarts
  std::chrono::nanoseconds Rejournal{0};
  uint64_t PriceLimit = 0;  // lowest gas price accepted
  uint64_t PriceBump = 0;   // percent a replacement must pay more
  uint64_t AccountSlots = 0;
  uint64_t GlobalSlots = 0;
  uint64_t AccountQueue = 0;
  uint64_t GlobalQueue = 0;
  std::chrono::nanoseconds Lifetime{0};  // how long a queued transaction may wait

  friend bool operator==(const TxPoolConfig&, const TxPoolConfig&) = default;
};

// Journal "transactions.rlp", rejournal 1 h, price limit 1, bump 10 %, 16
// account slots, 4096 global slots, queues 64 and 1024, lifetime 3 h. Built
// during static initialisation; read it from start-up code on.
extern const TxPoolConfig DefaultTxPoolConfig;

}  // namespace state::core
