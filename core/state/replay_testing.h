// Blocks of real bytecode for the tests and benchmarks of the witness-backed
// state: a random workload of transactions (value transfers; contracts that
// store, load, call one another, create and create2 children, self-destruct,
// revert and fail), run through the machine over an intra-block state, and a
// trie-backed chain that executes each block, extracts its witness and
// computes its root. Test and benchmark code only; never linked into the tool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "common/math/bigint.h"
#include "core/state/interfaces.h"
#include "core/state/intra_block_state.h"
#include "core/state/trie_db_state.h"
#include "core/vm/tracer.h"
#include "ethdb/birch_database.h"
#include "params/config.h"
#include "trie/witness.h"

namespace state::core::state::testing {

// Straight-line bytecode with data blobs laid out after the code; a blob's
// offset is pushed as a PUSH2 patched when the code is finished.
class Asm {
 public:
  Asm& Op(uint8_t op) {
    code_.push_back(op);
    return *this;
  }
  Asm& Push(uint64_t v) {
    uint8_t bytes[8];
    int n = 0;
    for (uint64_t x = v; x != 0; x >>= 8) bytes[n++] = static_cast<uint8_t>(x);
    if (n == 0) bytes[n++] = 0;
    code_.push_back(static_cast<uint8_t>(0x5f + n));
    for (int i = n - 1; i >= 0; --i) code_.push_back(bytes[i]);
    return *this;
  }
  Asm& Push(const Address& a) {
    code_.push_back(0x73);  // PUSH20
    code_.insert(code_.end(), a.data(), a.data() + common::kAddressLength);
    return *this;
  }
  size_t Blob(Bytes b) {
    blobs_.push_back(std::move(b));
    return blobs_.size() - 1;
  }
  size_t BlobSize(size_t blob) const { return blobs_[blob].size(); }
  Asm& PushBlobOffset(size_t blob) {
    code_.push_back(0x61);  // PUSH2
    patches_.emplace_back(code_.size(), blob);
    code_.push_back(0);
    code_.push_back(0);
    return *this;
  }
  // Copies the blob to memory 0.
  Asm& CopyBlob(size_t blob) {
    return Push(BlobSize(blob)).PushBlobOffset(blob).Push(0).Op(0x39);  // CODECOPY
  }
  Bytes Finish() {
    code_.push_back(0x00);  // STOP before the data
    std::vector<size_t> offsets;
    for (const Bytes& b : blobs_) {
      offsets.push_back(code_.size());
      code_.insert(code_.end(), b.begin(), b.end());
    }
    for (const auto& [at, blob] : patches_) {
      code_[at] = static_cast<uint8_t>(offsets[blob] >> 8);
      code_[at + 1] = static_cast<uint8_t>(offsets[blob]);
    }
    return std::move(code_);
  }

 private:
  Bytes code_;
  std::vector<Bytes> blobs_;
  std::vector<std::pair<size_t, size_t>> patches_;
};

// Init code: the constructor's pieces, then the runtime returned.
inline Bytes InitCode(Asm ctor, Bytes runtime) {
  const size_t rt = ctor.Blob(std::move(runtime));
  ctor.CopyBlob(rt).Push(ctor.BlobSize(rt)).Push(0).Op(0xf3);  // RETURN
  return ctor.Finish();
}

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
// flushed through txWriter, then the block's through blockWriter (when
// given; else the caller flushes the block later). With a
// tracer the machine reports every step to it. The error is the first
// flush failure.
std::pair<std::vector<TxResult>, Error> RunBlock(IntraBlockState& ibs, uint64_t n,
                                                 const std::vector<Tx>& txs, StateWriter& txWriter,
                                                 StateWriter* blockWriter,
                                                 vm::Tracer* tracer = nullptr);

// Random blocks from a seed. Contracts are deployed by transactions; their
// code is a straight line of random pieces over a pool of known addresses
// (senders, deployed contracts, the addresses their CREATE2 children take,
// fresh accounts), so a child that self-destructs is created again at the
// same address by its parent's next call.
class Workload {
 public:
  // codeSizeReads: contracts may read other accounts' code sizes
  // (EXTCODESIZE).
  explicit Workload(uint64_t seed, bool codeSizeReads = true, int senders = 4);
  const bool codeSizeReads;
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

// A trie-backed state over an in-memory store, driven through the block
// cycle of the stateless replay with resolveReads on: execution with the
// trie writer, resolution, witness extraction, the root update, the block
// number, the end-of-block flush through the database writer, and, when
// evictTo is set, eviction of the trie down to that size. The genesis
// (block 0) funds the given accounts.
class TrieChain {
 public:
  TrieChain(const std::vector<Address>& funded, const common::math::BigInt& balance);
  TrieDbState& State() { return *trieState_; }
  std::optional<uint64_t> evictTo;

  struct Block {
    std::vector<TxResult> results;
    Hash preRoot;
    trie::Witness witness;
    // The last root of the block's root update.
    Hash root;
    Error err;
    // Accounts the block created, deleted, and both.
    int created = 0;
    int deleted = 0;
    int recreated = 0;
  };
  // Runs block n through the cycle; the state then stands at block n.
  Block Run(uint64_t n, const std::vector<Tx>& txs);

 private:
  std::unique_ptr<ethdb::BirchDatabase> db_;
  std::unique_ptr<TrieDbState> trieState_;
};

// w written with the witness writer and read back from the bytes.
std::pair<trie::Witness, Error> RoundTrip(const trie::Witness& w, Bytes* bytes = nullptr);

}  // namespace state::core::state::testing
