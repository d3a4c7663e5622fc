// The whole block cycle of the trie-backed state over a real database:
// random blocks through the intra-block state, resolution (collecting the
// witnesses), witness extraction, the two root phases, the commit through a
// DbStateWriter with change sets and history, and eviction of everything
// after each commit, so that every block starts behind hash nodes and "iTh"
// entries. A twin state runs the same blocks resolving from the stored
// witnesses only.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "core/state/db_state_writer.h"
#include "core/state/ibs_fixture.h"
#include "core/state/state_model_testing.h"
#include "core/state/trie_state_writer.h"
#include "ethdb/birch_database.h"
#include "trie/witness_trie.h"

namespace state::core::state {
namespace {

namespace dbutils = common::dbutils;
using Model = testing::StateModel;
using ethdb::ByteView;

Hash HashOf(ByteView b) { return Model::HashOf(b); }
// Joins two 32-byte hashes into a 64-byte key without an incarnation. CheckWitness looks up slots
// in the trie under it, and the storage history index is read under it too.
Bytes Cat(const Hash& a, const Hash& b) {
  Bytes k = a.Bytes();
  k.insert(k.end(), b.data(), b.data() + 32);
  return k;
}

// Only kCreate uses code, only kSetState uses value, and only the two slot operations use key; the
// other kinds leave them unread.
struct Op {
  enum Kind { kCreate, kSuicide, kAddBalance, kSetState, kReadBalance, kReadState, kReadCode };
  Kind kind;
  Address a;
  Hash key, value;
  Bytes code;
};

// Must stay in step with Transaction, which applies the same effects to the model: a creation
// gives nonce 1, and kAddBalance adds 5. Results of the reads are dropped, because the reads run
// only for what the state notes about them.
void Apply(IntraBlockState& ibs, const Op& op) {
  switch (op.kind) {
    case Op::kCreate:
      ibs.CreateAccount(op.a, true);
      ibs.SetNonce(op.a, 1);
      if (!op.code.empty()) ibs.SetCode(op.a, op.code);
      break;
    case Op::kSuicide: ibs.Suicide(op.a); break;
    case Op::kAddBalance: ibs.AddBalance(op.a, BigInt(5)); break;
    case Op::kSetState: ibs.SetState(op.a, op.key, op.value); break;
    case Op::kReadBalance: ibs.GetBalance(op.a); break;
    case Op::kReadState: ibs.GetState(op.a, op.key); break;
    case Op::kReadCode: ibs.GetCodeSize(op.a); ibs.GetCode(op.a); break;
  }
}

// The block writer, refusing storage writes without an incarnation.
class IncarnationGuard final : public StateWriter {
 public:
  explicit IncarnationGuard(StateWriter& w) : w_(w) {}
  int zeroIncarnations = 0;
  Error UpdateAccountData(const Context& c, const Address& a, const Account& o,
                          const std::shared_ptr<Account>& acc) override {
    return w_.UpdateAccountData(c, a, o, acc);
  }
  Error UpdateAccountCode(const Hash& h, uint64_t inc, const Hash& ch,
                          std::span<const uint8_t> code) override {
    return w_.UpdateAccountCode(h, inc, ch, code);
  }
  Error DeleteAccount(const Context& c, const Address& a, const Account& o) override {
    return w_.DeleteAccount(c, a, o);
  }
  Error WriteAccountStorage(const Context& c, const Address& a, uint64_t inc, const Hash& k,
                            const Hash& o, const Hash& v) override {
    // The write is counted and still passed on, so one bad incarnation does not cut the commit
    // short; Block checks the counter after CommitBlock.
    if (inc == 0) ++zeroIncarnations;
    return w_.WriteAccountStorage(c, a, inc, k, o, v);
  }
  Error CreateContract(const Address& a) override { return w_.CreateContract(a); }

 private:
  // Not owned: the wrapped writer has to outlive the guard.
  StateWriter& w_;
};

struct MemWitnessStorage final : trie::WitnessStorage {
  std::map<uint64_t, Bytes> records;
  // A block that was never stored gives empty bytes and an error, so a resolution asking for the
  // wrong block number cannot pass for an empty witness.
  std::pair<Bytes, Error> GetWitnessesForBlock(uint64_t blockNr, uint32_t) override {
    auto it = records.find(blockNr);
    if (it == records.end()) return {Bytes(), common::errors::Errorf("no witnesses of {}", blockNr)};
    return {it->second, Error()};
  }
  void Put(uint64_t blockNr, const std::vector<trie::Witness>& ws) {
    Bytes& out = records[blockNr];
    common::io::VectorWriter w(out);
    ASSERT_FALSE(trie::WriteWitnesses(ws, w));
  }
};

// Keys as strings: ordered maps of byte vectors trip a false overread
// warning of the compiler.
std::string S(ByteView b) { return std::string(b.begin(), b.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Copies keys and values out of the walk's views, so the result stays usable after the walk ends.
// The ordered map is what lets CheckDatabase scan by key prefix.
std::map<std::string, Bytes> Bucket(ethdb::Database& db, std::string_view name) {
  std::map<std::string, Bytes> out;
  EXPECT_FALSE(db.Walk(dbutils::NameBytes(name), {}, 0, [&](ByteView k, ByteView v) {
    out.emplace(S(k), Bytes(v.begin(), v.end()));
    return std::pair<bool, Error>{true, Error()};
  }));
  return out;
}

// An empty record means the account did not exist, which Same then matches against a null model
// account.
std::optional<Account> Decode(ByteView enc) {
  if (enc.empty()) return std::nullopt;
  Account a;
  EXPECT_FALSE(a.DecodeForStorage(enc));
  return a;
}

// A model account and a stored record agree on everything but the root.
// Records of the past (change sets, history) carry no code hash: a
// contract's is read from "contractCode" under its incarnation, as the
// historical reads do, when the bucket is given. A life without code and
// without storage leaves nothing behind that would keep a later life from
// taking its incarnation, so for such a life the code is not compared.
bool Same(const std::optional<Account>& got, const Model::Acc* want, const Hash& addrHash,
          const std::map<std::string, Bytes>* contractCode = nullptr) {
  // Two absent accounts agree; one absent and one present do not. Past this line both can be
  // dereferenced.
  if (!got || want == nullptr) return !got && want == nullptr;
  if (got->Nonce != want->nonce || got->Balance != BigInt(want->balance)) return false;
  if (contractCode == nullptr) {
    return got->CodeHash == (want->code.empty() ? Account().CodeHash : HashOf(want->code));
  }
  if (want->code.empty()) return true;
  // The model knows no incarnations, so the one in the stored record picks the key: 32 bytes of
  // address hash followed by 8 of incarnation.
  auto it = contractCode->find(S(dbutils::GenerateStoragePrefix(addrHash.View(), got->Incarnation)));
  return it != contractCode->end() && common::BytesToHash(it->second) == HashOf(want->code);
}

// Each block is driven twice, through trieState_ and twin_, with operations drawn against the
// model m_, which supplies the expected roots, records and past values. Only trieState_ commits to
// the shared database; the twin's part of a block is done before that commit, while the database
// still holds the previous block's state.
class BlockCycle {
 public:
  // Even seeds open a buffer for each transaction, odd seeds one for the whole block. Both states
  // take *db_, so db_ has to be declared before them.
  explicit BlockCycle(uint32_t seed)
      : rng_(seed), bufferPerTx_(seed % 2 == 0), trieState_(NewTrieDbState(Hash(), *db_, 0)),
        twin_(NewTrieDbState(Hash(), *db_, 0)) {}

  void Run(int blocks) {
    // Blocks count from 1. A failed ASSERT leaves only the function it stands in, so the loop has
    // to ask for fatal failures itself.
    for (uint64_t n = 1; n <= static_cast<uint64_t>(blocks) && !HasFatalFailure(); ++n) Block(n);
  }

 private:
  static bool HasFatalFailure() { return ::testing::Test::HasFatalFailure(); }
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  // One transaction's operations, chosen against the model and applied to it.
  std::vector<Op> Transaction() {
    // Operations are chosen one by one against the model as the earlier ones left it, so a later
    // operation can use an account created earlier in the same transaction. The list has six
    // entries, or fewer when a self-destruct ends it.
    std::vector<Op> ops;
    for (int i = 0; i < 6; ++i) {
      const Address a = testing::Addr(1 + Pick(6));
      auto it = m_.accounts.find(a);
      // A draw from 0 to 8, read differently by account state. Absent: 0 to 5 create, 6 reads the
      // balance, 7 and 8 read a slot. Live: 0 self-destructs, 1 adds balance, 2 to 4 write a slot,
      // 5 reads a slot, 6 reads the balance, 7 and 8 read code.
      const uint32_t kind = Pick(9);
      // Keys come from four slots, Word(0) to Word(3), so writes and reads often meet;
      // CheckDatabase loops over the same four.
      Op op{Op::kReadBalance, a, testing::Word(Pick(4)), Hash(), {}};
      // As on chain, a creation never lands on a live account.
      if (it == m_.accounts.end() && kind < 6) {
        op.kind = Op::kCreate;
        if (Pick(2) == 0) op.code = Bytes{0x60, static_cast<uint8_t>(Pick(256))};
        m_.accounts[a] = Model::Acc{1, 0, op.code, {}};
        // Counts creations over the whole run; a count above one takes the address out of the
        // historical slot checks.
        ++lives_[a];
      } else if (it == m_.accounts.end()) {
        op.kind = kind == 6 ? Op::kReadBalance : Op::kReadState;
      } else if (kind == 0) {
        op.kind = Op::kSuicide;
        m_.accounts.erase(it);
        ops.push_back(op);
        touched_.insert(a);
        // The break skips the shared tail of the loop, which is why the operation and the address
        // were recorded by hand above. Without it the next draw could find the account gone from
        // the model and create it again in the same transaction.
        break;  // a self-destructed account stays so for the transaction
      } else if (kind == 1) {
        op.kind = Op::kAddBalance;
        it->second.balance += 5;
      } else if (kind <= 4) {
        op.kind = Op::kSetState;
        // Draw 2 writes the zero word, which the model treats as removing the slot; draws 3 and 4
        // write Word(1) to Word(1000), so they never clear one.
        op.value = kind == 2 ? Hash() : testing::Word(1 + Pick(1000));
        if (op.value == Hash())
          it->second.slots.erase(op.key);
        else
          it->second.slots[op.key] = op.value;
      } else {
        op.kind = kind == 5 ? Op::kReadState : kind == 6 ? Op::kReadBalance : Op::kReadCode;
      }
      touched_.insert(a);
      if (op.kind == Op::kSetState || op.kind == Op::kReadState) touchedSlots_.insert({a, op.key});
      ops.push_back(op);
    }
    return ops;
  }

  // Runs one block in a fixed order: execute, resolve, compute and update roots, repeat on the
  // twin, commit, evict, check the database. The copy of the model and the old root are taken
  // first, since Transaction changes m_ and the update moves the trie on.
  void Block(uint64_t n) {
    const Model pre = m_;
    const Hash preRoot = trieState_->LastRoot();
    // Odd blocks also resolve what was only read. Only then can the witness answer for every
    // touched account and slot, so CheckWitness is limited to these blocks.
    const bool reads = n % 2 == 1;
    touched_.clear();
    touchedSlots_.clear();
    trieState_->resolveReads = twin_->resolveReads = reads;
    // One intra-block state spans all transactions of the block, because CommitBlock later writes
    // out what they changed together.
    IntraBlockState ibs(*trieState_), twinIbs(*twin_);
    const int txs = 1 + static_cast<int>(Pick(4));
    for (int tx = 0; tx < txs; ++tx) {
      // The first transaction opens a buffer in either mode; with bufferPerTx_ unset the following
      // ones share it.
      if (bufferPerTx_ || tx == 0) {
        trieState_->StartNewBuffer();
        twin_->StartNewBuffer();
      }
      for (const Op& op : Transaction()) {
        Apply(ibs, op);
        Apply(twinIbs, op);
      }
      TrieStateWriter w(*trieState_), tw(*twin_);
      ASSERT_FALSE(ibs.FinalizeTx(ctx_, w));
      ASSERT_FALSE(twinIbs.FinalizeTx(ctx_, tw));
      ASSERT_FALSE(ibs.Error()) << ibs.Error().Message();
    }
    // The expected root comes from the model alone, after all transactions, so it does not depend
    // on the trie under test.
    const Hash want = m_.Root();

    auto [witnesses, rerr] = trieState_->ResolveStateTrie(true, false);
    ASSERT_FALSE(rerr) << rerr.Message();
    store_.Put(n, witnesses);
    // Has to come before the root phases: it compares the witness with the pre-block root.
    if (reads) CheckWitness(pre, preRoot);
    auto [calc, cerr] = trieState_->CalcTrieRoots(false);
    ASSERT_FALSE(cerr) << cerr.Message();
    EXPECT_EQ(calc, want) << "block " << n;
    // Yields a list of roots, of which the last is the state after the block; the twin must later
    // match the whole list.
    auto [roots, uerr] = trieState_->UpdateStateTrie();
    ASSERT_FALSE(uerr) << uerr.Message();
    EXPECT_EQ(roots.back(), want) << "block " << n;

    // The stored witnesses are keyed by block number, so the twin needs the number before it
    // resolves.
    twin_->SetBlockNr(n);
    ASSERT_FALSE(twin_->ResolveStateTrieStateless(store_)) << "block " << n;
    EXPECT_EQ(twin_->CalcTrieRoots(false).first, want) << "block " << n;
    auto [twinRoots, terr] = twin_->UpdateStateTrie();
    ASSERT_FALSE(terr);
    EXPECT_EQ(twinRoots, roots);

    // Set before the writer is made, since the change sets are looked up under block n in
    // CheckDatabase.
    trieState_->SetBlockNr(n);
    auto dbw = trieState_->DbStateWriter();
    IncarnationGuard guard(*dbw);
    ASSERT_FALSE(ibs.CommitBlock(ctx_, guard));
    EXPECT_EQ(guard.zeroIncarnations, 0);
    ASSERT_FALSE(dbw->WriteChangeSets());
    ASSERT_FALSE(dbw->WriteHistory());
    // Both tries are emptied, so the next block has to resolve its nodes again, trieState_ from
    // the database and the twin from the witnesses.
    trieState_->EvictTries(false);
    twin_->EvictTries(false);

    CheckDatabase(n, pre);
  }

  // The witness of the block stands for the pre-block trie and answers every
  // read and write of the block.
  void CheckWitness(const Model& pre, const Hash& preRoot) {
    auto [w, err] = trieState_->ExtractWitness(false, false);
    ASSERT_FALSE(err) << err.Message();
    auto [t, berr] = trie::BuildTrieFromWitness(w, false, false);
    ASSERT_FALSE(berr) << berr.Message();
    EXPECT_EQ(t->Hash(), preRoot);
    for (const Address& a : touched_) {
      // ok says that the trie can answer at all, and an empty acc that the account is absent. An
      // address that did not exist before the block must therefore still give ok.
      auto [acc, ok] = t->GetAccount(HashOf(a.View()).View());
      EXPECT_TRUE(ok);
      auto it = pre.accounts.find(a);
      EXPECT_EQ(acc.has_value(), it != pre.accounts.end());
      if (acc && it != pre.accounts.end()) {
        EXPECT_EQ(acc->Nonce, it->second.nonce);
      }
    }
    for (const auto& [a, key] : touchedSlots_) {
      auto it = pre.accounts.find(a);
      // An account absent before the block has no storage to compare; its absence was checked
      // above.
      if (it == pre.accounts.end()) continue;
      auto [v, ok] = t->Get(Cat(HashOf(a.View()), HashOf(key.View())));
      EXPECT_TRUE(ok);
      auto slot = it->second.slots.find(key);
      // A slot unset before the block is expected as an empty value, again with ok true.
      const Bytes want = slot == it->second.slots.end()
                             ? Bytes()
                             : Bytes(Model::Trimmed(slot->second).begin(),
                                     Model::Trimmed(slot->second).end());
      EXPECT_EQ(Bytes(v.begin(), v.end()), want);
    }
  }

  // Compares the database after block n with the model: current records first, then the block's
  // change sets, the history index, and finally reads as of each block so far. The last two cover
  // earlier blocks again, so a commit that damages older history is caught.
  void CheckDatabase(uint64_t n, const Model& pre) {
    const auto cst = Bucket(*db_, dbutils::CurrentStateBucket);
    const auto code = Bucket(*db_, dbutils::CodeBucket);
    const auto contractCode = Bucket(*db_, dbutils::ContractCodeBucket);
    std::map<Address, uint64_t> incarnations;
    size_t accountsStored = 0;
    // The bucket mixes 32-byte account keys with longer storage keys. Counting only the former
    // shows that no deleted account was left behind.
    for (const auto& [k, v] : cst) accountsStored += k.size() == 32;
    EXPECT_EQ(accountsStored, m_.accounts.size());
    for (const auto& [a, want] : m_.accounts) {
      const Hash h = HashOf(a.View());
      auto it = cst.find(S(h.View()));
      ASSERT_NE(it, cst.end());
      auto got = Decode(it->second);
      ASSERT_TRUE(got);
      EXPECT_TRUE(Same(got, &want, h));
      EXPECT_EQ(got->Root, Model::StorageRoot(want));
      EXPECT_GE(got->Incarnation, 1u);
      incarnations[a] = got->Incarnation;
      // The live incarnation's slots are exactly the model's.
      const Bytes prefix = dbutils::GenerateStoragePrefix(h.View(), got->Incarnation);
      const std::string p = S(prefix);
      std::map<std::string, Bytes> slots;
      // Walks the keys that share the 40-byte prefix. A slot key has 72 bytes, 32 of address hash,
      // 8 of incarnation and 32 of key hash; entries of other lengths are passed over. Slots of an
      // earlier incarnation have another prefix and are not seen here.
      for (auto s = cst.lower_bound(p); s != cst.end() && s->first.starts_with(p); ++s)
        if (s->first.size() == 72) slots.insert(*s);
      std::map<std::string, Bytes> wantSlots;
      for (const auto& [key, value] : want.slots) {
        auto t = Model::Trimmed(value);
        wantSlots.emplace(S(dbutils::GenerateCompositeStorageKey(h.View(), got->Incarnation,
                                                                  HashOf(key.View()).View())),
                          Bytes(t.begin(), t.end()));
      }
      EXPECT_EQ(slots, wantSlots);
      if (!want.code.empty()) {
        const Hash ch = HashOf(want.code);
        EXPECT_EQ(code.at(S(ch.View())), want.code);
        EXPECT_EQ(contractCode.at(p), ch.Bytes());
      }
    }

    // Change sets: the block-start value of everything the block changed.
    const Bytes ts = dbutils::EncodeTimestamp(n);
    auto [acs, aerr] = db_->Get(dbutils::NameBytes(dbutils::AccountChangeSetBucket), ts);
    ASSERT_FALSE(aerr);
    std::set<Hash> changed;
    // The pointers lead into pre and m_, which stay unchanged for the rest of the check.
    std::map<Hash, const Model::Acc*> preByHash, postByHash;
    std::map<Hash, Address> addressOf;
    for (const auto& [a, acc] : pre.accounts) preByHash[HashOf(a.View())] = &acc;
    for (const auto& [a, acc] : m_.accounts) postByHash[HashOf(a.View())] = &acc;
    for (const Address& a : touched_) addressOf[HashOf(a.View())] = a;
    EXPECT_FALSE(common::changeset::AccountChangeSetBytes(acs).Walk([&](ByteView k, ByteView v) {
      const Hash h = common::BytesToHash(k);
      changed.insert(h);
      auto p = preByHash.find(h);
      // The change set holds the value from before the block, so a newly created account appears
      // with an empty record and is matched with a null model account.
      EXPECT_TRUE(Same(Decode(v), p == preByHash.end() ? nullptr : p->second, h, &contractCode));
      accountBlocks_[h].push_back(n);
      return Error();
    }));
    for (const auto& [h, a] : addressOf) {
      auto p = preByHash.find(h), q = postByHash.find(h);
      // The second half runs only if the account existed before, and the first half being false
      // then means that it exists now as well, so q is safe to dereference. The check goes one
      // way: a balance going from 0 to 5 must be in the change set, but an entry without a
      // difference is allowed.
      const bool differs = (p == preByHash.end()) != (q == postByHash.end()) ||
                           (p != preByHash.end() &&
                            (p->second->nonce != q->second->nonce ||
                             p->second->balance != q->second->balance ||
                             p->second->slots != q->second->slots));
      if (differs) {
        EXPECT_TRUE(changed.contains(h)) << "block " << n;
      }
    }
    auto [scs, serr] = db_->Get(dbutils::NameBytes(dbutils::StorageChangeSetBucket), ts);
    // A block may change no storage at all, so a missing storage change set is accepted.
    if (!serr) {
      EXPECT_FALSE(common::changeset::StorageChangeSetBytes(scs).Walk([&](ByteView k, ByteView) {
        // Skips the incarnation at bytes 32 to 39, because the storage history is keyed without
        // it.
        const Hash h = common::BytesToHash(k.first(32)), kh = common::BytesToHash(k.subspan(40, 32));
        storageBlocks_[S(Cat(h, kh))].push_back(n);
        return Error();
      }));
    }

    // History: exactly the blocks whose change sets name the key.
    for (const auto& [h, blocks] : accountBlocks_) {
      auto [idx, err] = db_->Get(dbutils::NameBytes(dbutils::AccountsHistoryBucket), h.View());
      ASSERT_FALSE(err);
      EXPECT_EQ(dbutils::WrapHistoryIndex(idx).Decode().first, blocks);
    }
    for (const auto& [k, blocks] : storageBlocks_) {
      auto [idx, err] = db_->Get(dbutils::NameBytes(dbutils::StorageHistoryBucket),
                                 ByteView(reinterpret_cast<const uint8_t*>(k.data()), k.size()));
      ASSERT_FALSE(err);
      EXPECT_EQ(dbutils::WrapHistoryIndex(idx).Decode().first, blocks);
    }

    // As of every block so far, every account and slot reads as the model had
    // it.
    snapshots_.push_back(m_);
    // Pushed together with snapshots_, so that index b - 1 in both means the state after block b.
    incarnations_.push_back(incarnations);
    for (uint64_t b = 1; b <= n; ++b) {
      const Model& at = snapshots_[b - 1];  // the state after block b
      // Slot histories are kept without the incarnation, so they speak for
      // an address with one life only.
      for (const auto& [a, inc] : incarnations_[b - 1]) {
        // lives_ counts up to the present block, so an address created again later is left out for
        // its earlier blocks too.
        if (lives_[a] > 1) continue;
        const Model::Acc& acc = at.accounts.at(a);
        for (uint64_t k = 0; k < 4; ++k) {
          const Hash key = testing::Word(k);
          const Bytes ck = dbutils::GenerateCompositeStorageKey(HashOf(a.View()).View(), inc,
                                                                HashOf(key.View()).View());
          // Reading as of b + 1 gives the state after block b, since change sets hold block-start
          // values. For b = 3 it asks for the state at the start of block 4.
          auto [v, err] = db_->GetAsOf(dbutils::NameBytes(dbutils::CurrentStateBucket),
                                       dbutils::NameBytes(dbutils::StorageHistoryBucket), ck, b + 1);
          // Not found is the normal answer for an unset slot: v is then compared with an empty
          // expected value. Other errors end the check.
          if (err) {
            ASSERT_TRUE(common::errors::Is(err, ethdb::ErrKeyNotFound)) << err.Message();
          }
          auto slot = acc.slots.find(key);
          const auto want = slot == acc.slots.end() ? std::span<const uint8_t>()
                                                    : Model::Trimmed(slot->second);
          EXPECT_EQ(v, Bytes(want.begin(), want.end()))
              << "slot " << k << " as of block " << b << " at block " << n;
        }
      }
      // Goes over all six addresses the transactions draw from, not just the live ones, so an
      // account that was absent after block b must also read as absent.
      for (uint64_t i = 1; i <= 6; ++i) {
        const Address a = testing::Addr(i);
        auto [enc, err] = db_->GetAsOf(dbutils::NameBytes(dbutils::CurrentStateBucket),
                                       dbutils::NameBytes(dbutils::AccountsHistoryBucket),
                                       HashOf(a.View()).View(), b + 1);
        if (err) {
          ASSERT_TRUE(common::errors::Is(err, ethdb::ErrKeyNotFound)) << err.Message();
        }
        auto it = at.accounts.find(a);
        EXPECT_TRUE(Same(Decode(enc), it == at.accounts.end() ? nullptr : &it->second,
                         HashOf(a.View()), &contractCode))
            << "account " << i << " as of block " << b << " at block " << n;
      }
    }
  }

  std::mt19937 rng_;
  const bool bufferPerTx_;
  const Context ctx_ = EIP158(true);
  // Declared before the two states built on it, so it is created first and destroyed last.
  std::unique_ptr<ethdb::BirchDatabase> db_ = ethdb::NewMemDatabase();
  std::unique_ptr<TrieDbState> trieState_;
  std::unique_ptr<TrieDbState> twin_;
  MemWitnessStorage store_;
  Model m_;
  std::vector<Model> snapshots_;
  std::vector<std::map<Address, uint64_t>> incarnations_;
  std::map<Address, int> lives_;
  // Touched accounts and slots are cleared for each block, while the block lists below grow over
  // the whole run as the history index does.
  std::set<Address> touched_;
  std::set<std::pair<Address, Hash>> touchedSlots_;
  std::map<Hash, std::vector<uint64_t>> accountBlocks_;
  std::map<std::string, std::vector<uint64_t>> storageBlocks_;
};

TEST(BlockCycleProperty, RandomBlocksOverAnEvictedTrie) {
  // The limit is global, so it is saved here and put back at the end for other tests. A failed
  // ASSERT inside Run does not leave this function, so the restoring line is still reached.
  const uint64_t limit = MaxTrieCacheSize.load();
  MaxTrieCacheSize = 0;
  // Eight seeds give four runs with a buffer per transaction and four with one per block.
  for (uint32_t seed = 1; seed <= 8 && !::testing::Test::HasFatalFailure(); ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    BlockCycle(seed).Run(8);
  }
  MaxTrieCacheSize = limit;
}

}  // namespace
}  // namespace state::core::state
