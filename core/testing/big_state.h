// Test support: big states for replays (library core_testing). A genesis of
// n funded accounts beside the test keys, plus one contract holding n/5
// slots (at most kMaxSlots: block 0's change set records every slot, and
// its stored layout counts at most 65535 changes of one offset width), and
// a block function whose transactions each send to a random one of those
// accounts or rewrite a random one of those slots.
//
//   auto config = testing::WitnessReplayConfig();
//   testing::BigState s(100000, 7);
//   testing::ChainMaker maker(s.Genesis(config));
//   auto [blocks, err] = maker.Generate(*maker.Genesis(), 50, s.Workload(8));
//
// Everything follows from the size and the seed: account i's address and
// balance, the slots (keys 1 to n/5, values drawn from the seed) and, with
// the workload's seed, every transaction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/types.h"
#include "core/genesis.h"
#include "core/testing/chain_maker.h"
#include "params/config.h"

namespace state::core::testing {

class BigState {
 public:
  // REQUIRES: accounts >= 5 (the contract then holds at least one slot).
  BigState(size_t accounts, uint64_t seed);

  size_t Accounts() const { return accounts_; }
  static constexpr size_t kMaxSlots = 60000;
  size_t Slots() const { return std::min(accounts_ / 5, kMaxSlots); }
  // The funded account i < Accounts(), and its balance.
  Address Account(size_t i) const;
  BigInt Balance(size_t i) const;
  // The contract: it stores word 2 of its input under word 1.
  static const Address& Contract();
  static const std::vector<uint8_t>& ContractCode();
  // Slot i < Slots(): key i + 1, a non-zero value.
  Hash SlotKey(size_t i) const;
  Hash SlotValue(size_t i) const;

  // The test keys funded as by FundedGenesis, the accounts and the contract.
  core::Genesis Genesis(std::shared_ptr<params::ChainConfig> config) const;
  // About txs transactions a block (txs - 5 to txs + 5) from the test keys,
  // half of them transfers to a random account, half rewrites of a random
  // slot with a new non-zero value.
  BlockFunc Workload(uint64_t seed, size_t txs = 90) const;

 private:
  size_t accounts_;
  uint64_t seed_;
};

}  // namespace state::core::testing
