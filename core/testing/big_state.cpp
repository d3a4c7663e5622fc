/*
 * Derives a large genesis and a matching block workload from a size and a seed. Addresses and slot
 * values are digests of a label, the seed and an index, computed anew on each call, so Genesis and
 * Workload agree on them without sharing a table. The workload draws indexes from its own
 * generator and turns them into addresses and keys through the same methods.
 */
#include "core/testing/big_state.h"

#include <random>

#include "common/errors/panic.h"
#include "crypto/keccak/keccak.h"

namespace state::core::testing {

namespace {

// The byte order is fixed so that the digests do not depend on the host.
void PutLE(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The digest of a label, the seed and an index.
crypto::keccak::Digest256 Draw(std::string_view label, uint64_t seed, uint64_t i) {
  uint8_t n[16];
  PutLE(n, seed);
  PutLE(n + 8, i);
  return crypto::keccak::Keccak256(label, n);
}

Hash Word(uint64_t v) {
  Hash h;
  for (int i = 0; i < 8; ++i) h[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return h;
}

}  // namespace

BigState::BigState(size_t accounts, uint64_t seed) : accounts_(accounts), seed_(seed) {
  // With fewer accounts Slots() would be 0, and the workload takes a remainder by it.
  if (accounts < 5) common::errors::Fatal("big state: fewer than 5 accounts");
}

Address BigState::Account(size_t i) const {
  const auto d = Draw("big state account", seed_, i);
  // The last 20 of the digest's 32 bytes.
  return common::BytesToAddress(std::span<const uint8_t>(d).subspan(12));
}

BigInt BigState::Balance(size_t i) const { return BigInt(1000000007ull + i); }

const Address& BigState::Contract() {
  static const Address a = [] {
    const auto d = crypto::keccak::Keccak256("big state contract");
    return common::BytesToAddress(std::span<const uint8_t>(d).subspan(12));
  }();
  return a;
}

const std::vector<uint8_t>& BigState::ContractCode() {
  // PUSH1 0x20 CALLDATALOAD PUSH1 0x00 CALLDATALOAD SSTORE STOP
  static const std::vector<uint8_t> code = {0x60, 0x20, 0x35, 0x60, 0x00, 0x35, 0x55, 0x00};
  return code;
}

Hash BigState::SlotKey(size_t i) const { return Word(i + 1); }

Hash BigState::SlotValue(size_t i) const {
  const auto d = Draw("big state slot", seed_, i);
  uint64_t v = 0;
  for (int b = 0; b < 8; ++b) v = v << 8 | d[b];
  // Setting the lowest bit keeps the value from being zero, which would mean an absent slot.
  return Word(v | 1);
}

core::Genesis BigState::Genesis(std::shared_ptr<params::ChainConfig> config) const {
  core::Genesis g = FundedGenesis(std::move(config));
  for (size_t i = 0; i < accounts_; ++i) g.Alloc[Account(i)].Balance = Balance(i);
  core::GenesisAccount& c = g.Alloc[Contract()];
  c.Code = ContractCode();
  // Big-endian keys ascend with i, so the end is the right hint for each insertion.
  for (size_t i = 0; i < Slots(); ++i) c.Storage.emplace_hint(c.Storage.end(), SlotKey(i), SlotValue(i));
  return g;
}

BlockFunc BigState::Workload(uint64_t seed, size_t txs) const {
  // The returned function carries a copy and may outlive this object.
  const BigState s = *this;
  return [s, seed, txs](BlockGen& b) {
    std::mt19937_64 rng(seed * 0x9e3779b97f4a7c15ull + b.Number());
    // For txs = 90 this gives 85 to 95. REQUIRES: txs >= 5, as the subtraction is unsigned.
    const size_t n = txs - 5 + rng() % 11;
    const size_t keys = TestKeys().size();
    for (size_t i = 0; i < n; ++i) {
      types::txdata tx;
      tx.Price = BigInt(1);
      if (rng() % 2 == 0) {
        tx.GasLimit = 21000;
        tx.Amount = BigInt(1 + rng() % 1000);
        tx.Recipient = s.Account(rng() % s.Accounts());
      } else {
        tx.GasLimit = 60000;
        tx.Recipient = Contract();
        const Hash key = s.SlotKey(rng() % s.Slots());
        const Hash value = Word(rng() | 1);
        tx.Payload.assign(key.begin(), key.end());
        tx.Payload.insert(tx.Payload.end(), value.begin(), value.end());
      }
      // The keys take turns; AddTx supplies the nonce, so one key may send several times in a
      // block.
      if (Error err = b.AddTx(std::move(tx), i % keys)) {
        common::errors::Fatalf("big state: block {}: transaction refused: {}", b.Number(),
                               err.Message());
      }
    }
  };
}

}  // namespace state::core::testing
