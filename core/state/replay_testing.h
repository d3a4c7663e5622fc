// Blocks of real bytecode for the tests and benchmarks of the witness-backed
// state: a random workload of transactions (value transfers; contracts that
// store, load, call one another, create and create2 children, self-destruct,
// revert and fail), run through the machine over an intra-block state, and a
// trie-backed chain that executes each block, extracts its witness and
// computes its root. Test and benchmark code only; never linked into the tool.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "common/math/bigint.h"
#include "core/state/interfaces.h"
#include "core/state/intra_block_state.h"
#include "core/state/trie_db_state.h"
#include "core/vm/tracer.h"
#include "ethdb/map_database_testing.h"
#include "params/config.h"
#include "trie/witness.h"

namespace state::core::state::testing {

struct Tx {
  bool create = false;
  Address from;
  Address to;  // calls only
  Bytes data;  // call input, or init code
  uint64_t value = 0;
  uint64_t gas = 2'000'000;
};

// What a transaction's top frame gave back.
struct TxResult {
  Bytes ret;
  Address created;
  bool failed = false;
  friend bool operator==(const TxResult&, const TxResult&) = default;
};

// Every fork through Istanbul from block 0.
const params::ChainConfig& ReplayChain();
// The fork flags of block n, as the flushes receive them.
Context BlockContext(uint64_t n);

// Runs txs in order as block n over ibs: each transaction's changes are
// flushed through txWriter, then the block's through blockWriter. With a
// tracer the machine reports every step to it. The error is the first
// flush failure.
std::pair<std::vector<TxResult>, Error> RunBlock(IntraBlockState& ibs, uint64_t n,
                                                 const std::vector<Tx>& txs, StateWriter& txWriter,
                                                 StateWriter& blockWriter,
                                                 vm::Tracer* tracer = nullptr);

// Random blocks from a seed. Contracts are deployed by transactions; their
// code is a straight line of random pieces over a pool of known addresses
// (senders, deployed contracts, the addresses their CREATE2 children take,
// fresh accounts), so a child that self-destructs is created again at the
// same address by its parent's next call.
class Workload {
 public:
  explicit Workload(uint64_t seed, int senders = 4);
  const std::vector<Address>& Senders() const { return senders_; }
  // The transactions of the next block (txsMin to txsMax of them).
  std::vector<Tx> NextBlock(int txsMin = 3, int txsMax = 8);
  // What the block did: deployed contracts join the pool.
  void Learn(const std::vector<Tx>& txs, const std::vector<TxResult>& results);

 private:
  struct Program {
    Bytes init;
    // (salt, init code hash) of each CREATE2 in the runtime code.
    std::vector<std::pair<Hash, Hash>> create2s;
  };
  Program program(bool canCreate);
  Bytes runtime(bool canCreate, std::vector<std::pair<Hash, Hash>>& create2s);
  Address pick();
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  std::mt19937_64 rng_;
  std::vector<Address> senders_;
  std::vector<Address> contracts_;
  std::vector<Address> pool_;
  // CREATE2 addresses of the programs of deploying transactions, by their
  // init code hash.
  std::vector<std::pair<Hash, std::vector<std::pair<Hash, Hash>>>> pending_;
};

// A trie-backed state over an in-memory database, driven through the block
// cycle with resolveReads on; the genesis (block 0) funds the given
// accounts.
class TrieChain {
 public:
  TrieChain(const std::vector<Address>& funded, const common::math::BigInt& balance);
  TrieDbState& State() { return *tds_; }

  struct Block {
    std::vector<TxResult> results;
    Hash preRoot;
    trie::Witness witness;
    // The last root of the block's root update.
    Hash root;
    Error err;
  };
  // Executes block n, extracts its witness, then updates the trie; the
  // trie-backed state then stands at block n.
  Block Run(uint64_t n, const std::vector<Tx>& txs);

 private:
  ethdb::testing::MapDatabase db_;
  std::unique_ptr<TrieDbState> tds_;
};

// The witness of what the state touched since the last extraction, taken
// as its block cycle does: the current buffer merged into the aggregate
// (through StartNewBuffer), every account and storage key updated or read
// recorded in the resolve-set builder, the set built and the trie's witness
// extracted over it. Expects every touched path loaded in the trie.
std::pair<trie::Witness, Error> ExtractBlockWitness(TrieDbState& tds);

// w written with the witness writer and read back from the bytes.
std::pair<trie::Witness, Error> RoundTrip(const trie::Witness& w, Bytes* bytes = nullptr);

}  // namespace state::core::state::testing
