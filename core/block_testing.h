// Test support for block execution (library core_block_testing; never
// linked into the tool): a trie-backed state over an in-memory database
// with accounts written into its trie, signed transactions, and a chain that
// knows no headers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "consensus/consensus.h"
#include "core/evm.h"
#include "core/state/trie_db_state.h"
#include "core/types/transaction.h"
#include "crypto/keys.h"
#include "ethdb/interface.h"
#include "params/config.h"

namespace state::core::testing {

struct GenesisAccount {
  common::Address address;
  common::math::BigInt balance;
  uint64_t nonce = 0;
  std::vector<uint8_t> code;
  std::vector<std::pair<common::Hash, common::Hash>> storage;
};

// A trie-backed state whose trie holds the accounts (the database holds
// nothing), with no buffer open. Contracts get the first incarnation.
struct TrieState {
  std::unique_ptr<ethdb::Database> db;
  std::unique_ptr<core::state::TrieDbState> tds;
};
std::pair<TrieState, common::errors::Error> NewTrieState(const std::vector<GenesisAccount>& accounts);

// A transaction signed with key for the block number under config.
std::shared_ptr<types::Transaction> SignedTx(const params::ChainConfig& config, uint64_t number,
                                             const crypto::PrivateKey& key, uint64_t nonce,
                                             std::optional<common::Address> to,
                                             const common::math::BigInt& value, uint64_t gas,
                                             const common::math::BigInt& price,
                                             std::vector<uint8_t> data = {});

// A fixed key from a seed (never zero).
crypto::PrivateKey TestKey(uint64_t seed);

// A chain with an engine and no headers.
class EngineOnlyChain final : public ChainContext {
 public:
  explicit EngineOnlyChain(consensus::Engine* engine) : engine_(engine) {}
  consensus::Engine* Engine() override { return engine_; }
  std::shared_ptr<const types::Header> GetHeader(const common::Hash&, uint64_t) override {
    return nullptr;
  }

 private:
  consensus::Engine* engine_;
};

}  // namespace state::core::testing
