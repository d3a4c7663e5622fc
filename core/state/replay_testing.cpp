/*
 * Generates random contract programs and transactions, executes them block by block, and carries a
 * trie-backed state from one block to the next. NextBlock yields transactions, RunBlock executes
 * them and flushes each one, and Learn feeds the outcome back so that later blocks can target the
 * new contracts. TrieChain::Run wraps RunBlock with witness extraction and the root update, and
 * delays the block flush until both are done. Draws share one generator, so adding or reordering a
 * draw changes the rest of the workload for a seed.
 */
#include "core/state/replay_testing.h"

#include <algorithm>
#include <cstdlib>

#include "common/hasher.h"
#include "common/io/io.h"
#include "common/u256/uint256.h"
#include "core/state/db_state_writer.h"
#include "core/state/state_testing.h"
#include "core/state/trie_state_writer.h"
#include "core/vm/evm.h"
#include "core/vm/state_adapter.h"
#include "crypto/crypto.h"

namespace state::core::state::testing {

using common::math::BigInt;

namespace {

Hash HashOf(std::span<const uint8_t> b) { return common::HashData(b).first; }

}  // namespace

// The config is built on first use and never destroyed, so the reference stays valid until the
// process ends.
const params::ChainConfig& ReplayChain() {
  static const params::ChainConfig* c = [] {
    auto* cfg = new params::ChainConfig();
    cfg->ChainID = BigInt(1);
    for (auto* f : {&cfg->HomesteadBlock, &cfg->EIP150Block, &cfg->EIP155Block, &cfg->EIP158Block,
                    &cfg->ByzantiumBlock, &cfg->ConstantinopleBlock, &cfg->PetersburgBlock,
                    &cfg->IstanbulBlock})
      *f = BigInt(0);
    return cfg;
  }();
  return *c;
}

Context BlockContext(uint64_t n) { return ReplayChain().WithEIPsFlags(Context(), BigInt(n)); }

std::pair<std::vector<TxResult>, Error> RunBlock(IntraBlockState& ibs, uint64_t n,
                                                 const std::vector<Tx>& txs, StateWriter& txWriter,
                                                 StateWriter* blockWriter, vm::Tracer* tracer) {
  const Context ctx = BlockContext(n);
  vm::IntraBlockStateAdapter adapter(ibs);
  vm::Config cfg;
  cfg.Debug = tracer != nullptr;
  cfg.Tracer = tracer;
  vm::Context env;
  env.CanTransfer = [](vm::IntraBlockState& s, const Address& a, const BigInt& amount) {
    // A transfer of the whole balance is allowed; only a larger amount is refused.
    return !(s.GetBalance(a) < amount);
  };
  env.Transfer = [](vm::IntraBlockState& s, const Address& from, const Address& to,
                    const BigInt& amount) {
    s.SubBalance(from, amount);
    s.AddBalance(to, amount);
  };
  env.GetHash = [](uint64_t) { return Hash(); };
  env.BlockNumber = BigInt(n);
  env.Time = BigInt(1'600'000'000 + 15 * n);
  env.GasLimit = 10'000'000;
  std::vector<TxResult> results;
  results.reserve(txs.size());
  for (size_t i = 0; i < txs.size(); ++i) {
    const Tx& tx = txs[i];
    // The block number sits above the low 16 bits, so hashes stay distinct while a block has fewer
    // than 65536 transactions: block 1, index 2 gives 0x10002.
    ibs.Prepare(testing::Word(n << 16 | i), Hash(), static_cast<int>(i));
    env.Origin = tx.from;
    auto evm = vm::NewEVM(env, adapter, ReplayChain(), cfg);
    vm::AccountRef from(tx.from);
    const common::u256::Uint256 value(tx.value);
    TxResult r;
    if (tx.create) {
      vm::CreateResult cr = evm->Create(from, tx.data, tx.gas, value);
      r = {std::move(cr.ret), cr.contractAddr, static_cast<bool>(cr.err)};
    } else {
      // Raised outside the call's own frame, so a call that fails does not take the nonce back.
      ibs.SetNonce(tx.from, ibs.GetNonce(tx.from) + 1);
      vm::CallResult cr = evm->Call(from, tx.to, tx.data, tx.gas, value);
      r = {std::move(cr.ret), Address(), static_cast<bool>(cr.err)};
    }
    // Stored before the flush, so on a flush error the results still include the transaction that
    // hit it.
    results.push_back(std::move(r));
    if (Error err = ibs.FinalizeTx(ctx, txWriter)) return {std::move(results), err};
  }
  if (blockWriter == nullptr) return {std::move(results), Error()};
  return {std::move(results), ibs.CommitBlock(ctx, *blockWriter)};
}

Workload::Workload(uint64_t seed, bool codeSizeReads, int senders)
    : codeSizeReads(codeSizeReads), rng_(seed) {
  for (int i = 0; i < senders; ++i) senders_.push_back(testing::Addr(0x5e0000 + i));
  pool_ = senders_;
  for (int i = 0; i < 3; ++i) pool_.push_back(testing::Addr(0xf0000 + i));  // never funded
}

// The pool is never empty, as the constructor adds three fixed addresses. An address added twice
// is drawn twice as often.
Address Workload::pick() { return pool_[below(static_cast<uint32_t>(pool_.size()))]; }

// Appends random pieces to one program and records each CREATE2 in create2s, from which Learn
// later derives the child addresses.
Bytes Workload::runtime(bool canCreate, std::vector<std::pair<Hash, Hash>>& create2s) {
  Asm a;
  // One child program per parent, so repeated CREATE2s meet the same address.
  std::optional<size_t> child;
  Hash childHash;
  auto childBlob = [&] {
    if (!child) {
      // Built on first need. The child gets canCreate false, which ends the recursion between
      // program and runtime after one level.
      Bytes init = program(false).init;
      // The hash must be taken before init is moved into the blob.
      childHash = HashOf(init);
      child = a.Blob(std::move(init));
    }
    return *child;
  };
  auto slot = [&] { return below(5); };
  const int pieces = 1 + static_cast<int>(below(7));
  for (int i = 0; i < pieces; ++i) {
    switch (below(11)) {
      case 0:
      case 1:  // a constant, zero a quarter of the time
        // SSTORE takes the slot from the top of the stack and the value below it, so the value is
        // pushed first.
        a.Push(below(4) == 0 ? 0 : 1 + below(1000)).Push(slot()).Op(0x55);
        break;
      case 2:  // SLOAD + the first input word
        // The two slots are drawn separately, so the sum may land in another slot than the one
        // read.
        a.Push(0).Op(0x35).Push(slot()).Op(0x54).Op(0x01).Push(slot()).Op(0x55);
        break;
      case 3:
        a.Push(slot()).Op(0x54).Op(0x50);
        break;
      case 4:
      case 5:  // CALL with no input or output
        // CALL's arguments are pushed last to first: output and input ranges, value, address, gas
        // on top. The final POP drops the success flag, so a failing callee does not stop the
        // caller.
        a.Push(0).Push(0).Push(0).Push(0).Push(below(3)).Push(pick()).Push(100'000).Op(0xf1).Op(
            0x50);
        break;
      case 6: {  // BALANCE, EXTCODEHASH or EXTCODESIZE
        static constexpr uint8_t ops[] = {0x31, 0x3f, 0x3b};
        // EXTCODESIZE stands last in the table, so drawing from 2 instead of 3 leaves it out.
        a.Push(pick()).Op(ops[below(codeSizeReads ? 3 : 2)]).Op(0x50);
        break;
      }
      case 7:
        if (canCreate) {
          const size_t b = childBlob();
          a.CopyBlob(b).Push(a.BlobSize(b)).Push(0).Push(below(2)).Op(0xf0).Op(0x50);
        }
        break;
      case 8:
      case 9:
        if (canCreate) {
          const size_t b = childBlob();
          const uint64_t salt = below(2);
          // CREATE2 needs the salt deepest, then size, offset and value. The address depends on
          // creator, salt and init code, so two salts and one child program give a parent at most
          // two such children.
          a.CopyBlob(b).Push(salt).Push(a.BlobSize(b)).Push(0).Push(0).Op(0xf5).Op(0x50);
          create2s.emplace_back(testing::Word(salt), childHash);
        }
        break;
      default:  // the value sent along, kept
        a.Op(0x34).Push(slot()).Op(0x55);
        break;
    }
  }
  // Children self-destruct half the time, so that their parents create them
  // again; top-level contracts rarely.
  uint32_t end = below(canCreate ? 10 : 4);
  // For a child, 0 and 1 become 0, 2 becomes 1 and 3 becomes 2: half self-destruct, a quarter
  // revert, a quarter hit INVALID, and none runs to the closing STOP.
  if (!canCreate) end = end < 2 ? 0 : end - 1;
  switch (end) {
    case 0:
      a.Push(below(2) == 0 ? Address() : pick());
      if (below(2) == 0) {
        a.Op(0x50).Op(0x33);  // CALLER instead
      }
      a.Op(0xff);  // SELFDESTRUCT
      break;
    case 1:
      a.Push(0).Push(0).Op(0xfd);  // REVERT
      break;
    case 2:
      a.Op(0xfe);  // INVALID: all gas gone
      break;
    default:
      break;
  }
  return a.Finish();
}

Workload::Program Workload::program(bool canCreate) {
  Program p;
  Asm ctor;
  const int pieces = static_cast<int>(below(3));
  for (int i = 0; i < pieces; ++i) ctor.Push(1 + below(1000)).Push(below(5)).Op(0x55);
  // Slot 7 lies outside the slots 0 to 4 that runtime code writes, so the stored endowment is not
  // overwritten.
  if (below(2) == 0) ctor.Op(0x34).Push(7).Op(0x55);  // the endowment
  if (below(10) == 0) {
    ctor.Push(0).Push(0).Op(0xfd);  // a constructor that reverts
  }
  p.init = InitCode(std::move(ctor), runtime(canCreate, p.create2s));
  return p;
}

// Needs txsMin <= txsMax; 3 and 8 give 3 + (0 to 5) transactions.
std::vector<Tx> Workload::NextBlock(int txsMin, int txsMax) {
  std::vector<Tx> txs;
  const int n = txsMin + static_cast<int>(below(static_cast<uint32_t>(txsMax - txsMin + 1)));
  for (int i = 0; i < n; ++i) {
    Tx tx;
    tx.from = senders_[below(static_cast<uint32_t>(senders_.size()))];
    const uint32_t kind = below(20);
    // Deployments are 3 in 20 once contracts are known. Only Learn adds contracts, so the whole
    // first block consists of deployments.
    if (kind < 3 || contracts_.empty()) {
      Program p = program(true);
      tx.create = true;
      tx.data = std::move(p.init);
      tx.value = below(3);
      pending_.emplace_back(HashOf(tx.data), std::move(p.create2s));
    } else if (kind < 15) {
      tx.to = below(4) == 0 ? pick() : contracts_[below(static_cast<uint32_t>(contracts_.size()))];
      // One 32-byte input word whose lowest byte is random, for the programs that load it and add
      // it to a slot.
      tx.data.assign(32, 0);
      tx.data[31] = static_cast<uint8_t>(below(256));
      tx.value = below(3);
    } else {
      tx.to = below(3) == 0 ? testing::Addr(0xe0000 + below(1000)) : pick();
      tx.value = below(4);
    }
    txs.push_back(std::move(tx));
  }
  return txs;
}

// Call it once per block, with one result for each transaction, before the next NextBlock:
// pending_ is cleared at the end even for deployments that failed.
void Workload::Learn(const std::vector<Tx>& txs, const std::vector<TxResult>& results) {
  for (size_t i = 0; i < txs.size(); ++i) {
    if (!txs[i].create) continue;
    const Hash initHash = HashOf(txs[i].data);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const auto& p) { return p.first == initHash; });
    if (results[i].failed || it == pending_.end()) continue;
    const Address parent = results[i].created;
    contracts_.push_back(parent);
    pool_.push_back(parent);
    for (const auto& [salt, childHash] : it->second) {
      // The address is computed, not observed, so a child joins the pool even if its parent has
      // not created it yet.
      const Address child = crypto::CreateAddress2(parent, salt.Array(), childHash.View());
      contracts_.push_back(child);
      pool_.push_back(child);
    }
  }
  pending_.clear();
}

TrieChain::TrieChain(const std::vector<Address>& funded, const BigInt& balance)
    : db_(ethdb::NewMemDatabase()), trieState_(NewTrieDbState(Hash(), *db_, 0)) {
  trieState_->StartNewBuffer();
  IntraBlockState ibs(*trieState_);
  for (const Address& a : funded) ibs.AddBalance(a, balance);
  TrieStateWriter w(*trieState_);
  const Context ctx = BlockContext(0);
  // The roots are computed only if the flush succeeded. A failed genesis aborts, as a constructor
  // has no error to return.
  if (ibs.FinalizeTx(ctx, w) || trieState_->ComputeTrieRoots().second) std::abort();
  if (ibs.CommitBlock(ctx, *trieState_->DbStateWriter())) std::abort();
}

TrieChain::Block TrieChain::Run(uint64_t n, const std::vector<Tx>& txs) {
  Block b;
  b.preRoot = trieState_->LastRoot();
  trieState_->resolveReads = true;
  trieState_->StartNewBuffer();
  IntraBlockState ibs(*trieState_);
  TrieStateWriter w(*trieState_);
  // A null block writer leaves CommitBlock to the end of this method, after the witness and the
  // new root.
  std::tie(b.results, b.err) = RunBlock(ibs, n, txs, w, nullptr);
  if (!b.err) b.err = ibs.Error();
  if (!b.err) b.err = trieState_->ResolveStateTrie(false, false).second;
  // The witness must describe the trie as it stood before the block, so it is extracted ahead of
  // UpdateStateTrie.
  if (!b.err) std::tie(b.witness, b.err) = trieState_->ExtractWitness(false, false);
  if (b.err) return b;
  const Buffer& agg = *trieState_->AggregateBuffer();
  b.created = static_cast<int>(agg.created.size());
  b.deleted = static_cast<int>(agg.deleted.size());
  // Created {x, y} and deleted {y, z} count as 2, 2 and 1 recreated.
  for (const Hash& h : agg.created) b.recreated += agg.deleted.contains(h);
  auto [roots, err] = trieState_->UpdateStateTrie();
  if ((b.err = err)) return b;
  b.root = roots.back();
  trieState_->SetBlockNr(n);
  if ((b.err = ibs.CommitBlock(BlockContext(n), *trieState_->DbStateWriter()))) return b;
  if (evictTo) {
    // The limit is shared beyond this chain, so it is lowered for this one eviction and then put
    // back.
    const uint64_t limit = MaxTrieCacheSize.exchange(*evictTo);
    trieState_->EvictTries(false);
    MaxTrieCacheSize.store(limit);
  }
  return b;
}

std::pair<trie::Witness, Error> RoundTrip(const trie::Witness& w, Bytes* bytes) {
  Bytes local;
  // Output goes to the caller's buffer if given. It is cleared first, so it ends up holding this
  // witness alone.
  Bytes& out = bytes != nullptr ? *bytes : local;
  out.clear();
  common::io::VectorWriter writer(out);
  if (Error err = w.WriteTo(writer).second) return {trie::Witness(), err};
  common::io::SpanReader reader(out);
  return trie::NewWitnessFromReader(reader, false);
}

}  // namespace state::core::state::testing
