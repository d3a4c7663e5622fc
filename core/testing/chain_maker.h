// Test support: a generator of chains of real, executed blocks (library
// core_testing; linked only into tests, benchmarks and the conformance
// runner, never into the tool).
//
//   auto config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
//   testing::ChainMaker maker(testing::FundedGenesis(config));
//   auto [main, err] = maker.Generate(*maker.Genesis(), 20, testing::RandomWorkload(7));
//   auto [side, err2] = maker.Generate(*main[9], 5, testing::RandomWorkload(8));  // a fork
//   maker.WriteExport("chain.rlp.gz", main.back()->Hash(), true);
//
// Each block is built on its parent's state: the transactions the block
// function adds are executed at once with ApplyTransaction (each in a buffer
// of its own before Byzantium, for the receipts' intermediate roots), the DAO
// change is applied at a supporting configuration's fork block, the block is
// finalised with the fake proof-of-work engine's FinalizeAndAssemble, and
// the header gets the state root, and the block's state is written into the
// in-memory database of the run as block insertion would. Timestamps rise by 10 seconds a block;
// the gas limit is the parent's; the difficulty comes from the difficulty function (CalcDifficulty
// of the configuration by default). The state of a parent is rebuilt by re-executing its ancestors
// from the genesis, so any block the maker made can be a parent.
//
// Everything is deterministic: transactions are signed with fixed keys and
// the signatures are deterministic, so the same calls give the same bytes.
//
// Thread-safety: one thread uses a maker at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/types.h"
#include "consensus/ethash/ethash.h"
#include "core/evm.h"
#include "core/gaspool.h"
#include "core/genesis.h"
#include "core/state/intra_block_state.h"
#include "core/types/block.h"
#include "crypto/keys.h"
#include "ethdb/interface.h"
#include "params/config.h"

namespace state::core::testing {

using common::Address;
using common::Hash;
using common::errors::Error;
using common::math::BigInt;

// The fixed accounts generated chains spend from.
struct TestKey {
  crypto::PrivateKey key;
  Address address;
};
// Eight keys, the same in every run.
const std::vector<TestKey>& TestKeys();

// A genesis for config with every test key funded with balance (default
// 10^24 wei) and gas limit 8000000, difficulty 131072.
core::Genesis FundedGenesis(std::shared_ptr<params::ChainConfig> config,
                            const BigInt& balance = BigInt(1000000000000ull) *
                                                    BigInt(1000000000000ull));

// The test configuration without EIP-2027: a block witness carries no
// storage sizes, so a chain whose accounts keep one cannot be re-executed
// from its witnesses. Chains meant for witness replay are made under this.
std::shared_ptr<params::ChainConfig> WitnessReplayConfig();

class ChainMaker;

// The chain as execution sees it: the maker's blocks and the fake engine.
class ChainView final : public core::ChainContext {
 public:
  explicit ChainView(const ChainMaker& maker);
  consensus::Engine* Engine() override { return engine_.get(); }
  consensus::ethash::Ethash& Ethash() { return *engine_; }
  std::shared_ptr<const types::Header> GetHeader(const Hash& hash, uint64_t number) override;

 private:
  const ChainMaker* maker_;
  std::unique_ptr<consensus::ethash::Ethash> engine_;
};

// One block under construction, handed to the block function.
class BlockGen {
 public:
  // Position in the Generate call (0 for its first block).
  size_t Index() const { return index_; }
  uint64_t Number() const { return header_.Number->Uint64(); }
  const types::Header& Header() const { return header_; }
  const params::ChainConfig& Config() const { return *config_; }
  // The state as of the transactions added so far.
  core::state::IntraBlockState& State() { return *ibs_; }

  // Before the first transaction only: they become part of the header the
  // transactions execute in.
  void SetCoinbase(const Address& a) { header_.Coinbase = a; }
  void SetExtra(std::vector<uint8_t> extra) { header_.Extra = std::move(extra); }

  // Signs tx (its nonce set to the sender's current one) with test key
  // keyIndex for this block's fork and executes it; an error when it cannot
  // be part of the block (the block then stays without it).
  Error AddTx(types::txdata tx, size_t keyIndex);
  // Executes a transaction signed elsewhere.
  Error AddSignedTx(std::shared_ptr<types::Transaction> tx);
  // An uncle header for the block (checked by nothing here).
  void AddUncle(const types::Header& uncle) { uncles_.push_back(uncle); }
  // The sender's nonce in the state so far.
  uint64_t TxNonce(const Address& a) { return ibs_->GetNonce(a); }
  // The ancestor block of the given number on this block's branch (genesis
  // included); null when there is none.
  std::shared_ptr<types::Block> Ancestor(uint64_t number) const;

 private:
  friend class ChainMaker;
  const ChainMaker* maker_ = nullptr;
  const params::ChainConfig* config_ = nullptr;
  size_t index_ = 0;
  types::Header header_;
  std::shared_ptr<types::Block> parent_;
  core::state::IntraBlockState* ibs_ = nullptr;
  core::state::TrieDbState* trieState_ = nullptr;
  types::Transactions txs_;
  types::Receipts receipts_;
  std::vector<types::Header> uncles_;
  uint64_t usedGas_ = 0;
  core::GasPool gp_;
};

using BlockFunc = std::function<void(BlockGen&)>;
// Difficulty of a block at time on parent.
using DifficultyFunc =
    std::function<BigInt(const params::ChainConfig&, uint64_t time, const types::Header& parent)>;

// A block function: per block a few value transfers between the test keys
// and to fresh addresses, contract creations (a contract that stores word 2
// of its input under word 1) and calls of contracts created before on the same
// branch that set or clear slots; with uncles, every third block takes an
// uncle made on its grandparent. A transaction refused is Fatal (they are
// valid by construction). Random choices come from seed and the block
// number, so two branches grown from one parent differ only with different
// seeds.
BlockFunc RandomWorkload(uint64_t seed, bool uncles = false);

// A block function that fills every block to its gas limit: the first
// block deploys one storing contract (as RandomWorkload's) per test key;
// then, in each block until the gas pool refuses the next transaction, half
// value transfers and half calls that set one of 4096 slots of a contract.
// Random choices come from seed and the block number.
BlockFunc FullBlocks(uint64_t seed);

// A transfer's recipient: a test key's address or a fresh one, half and half.
Address RandomRecipient(std::mt19937_64& rng);

class ChainMaker {
 public:
  // REQUIRES: genesis has a configuration.
  explicit ChainMaker(core::Genesis genesis);
  ~ChainMaker();
  ChainMaker(const ChainMaker&) = delete;
  ChainMaker& operator=(const ChainMaker&) = delete;

  void SetDifficulty(DifficultyFunc f) { difficulty_ = std::move(f); }
  const params::ChainConfig& Config() const { return *genesis_.Config; }
  const core::Genesis& GenesisSpec() const { return genesis_; }
  const std::shared_ptr<types::Block>& Genesis() const { return genesisBlock_; }

  // n blocks on parent (the genesis or a block this maker made), each
  // filled by gen (which may be empty: blocks without transactions).
  std::pair<types::Blocks, Error> Generate(const types::Block& parent, size_t n,
                                           const BlockFunc& gen);

  // A block this maker made (or the genesis), by hash; null when unknown.
  std::shared_ptr<types::Block> BlockByHash(const Hash& hash) const;
  // The receipts of a block this maker made.
  const types::Receipts* ReceiptsOf(const Hash& hash) const;
  // The blocks from the genesis up to head, in order; empty when head is unknown.
  types::Blocks Chain(const Hash& head) const;

  // The export file of the chain ending at head: the RLP of each block from
  // the genesis on, plain or gzip-compressed.
  Error WriteExport(const std::string& path, const Hash& head, bool gzip) const;
  // Commits the genesis into db and writes the chain ending at head through
  // the chain accessors: headers, bodies, receipts, total difficulties,
  // canonical hashes and the head markers (the state past the genesis is
  // not written).
  Error WriteToDatabase(ethdb::Database& db, const Hash& head) const;

 private:
  friend class BlockGen;

  // Builds one block on parent over the state tds holds after it; replay
  // gives the header fields, transactions and uncles of an existing block
  // instead of gen.
  Error makeBlock(const std::shared_ptr<types::Block>& parent, core::state::TrieDbState& tds,
                  size_t index, const BlockFunc* gen, const types::Block* replay,
                  std::shared_ptr<types::Block>& out, types::Receipts& receipts);

  core::Genesis genesis_;
  std::shared_ptr<types::Block> genesisBlock_;
  DifficultyFunc difficulty_;
  std::unique_ptr<ChainView> view_;
  std::map<Hash, std::shared_ptr<types::Block>> blocks_;
  std::map<Hash, types::Receipts> receipts_;
};

}  // namespace state::core::testing
