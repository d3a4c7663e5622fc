// Random operations with nested snapshots and reverts, checked after every
// step against a model that replays only the operations that survived.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>

#include "core/state/ibs_fixture.h"
#include "core/state/noop_writer.h"
#include "crypto/keccak/keccak.h"

namespace state::core::state {
namespace {

using types::accounts::emptyCodeHash;

// The small ranges make random operations meet the same account and slot often.
constexpr int kAddresses = 5;
constexpr int kKeys = 3;

struct MAccount {
  BigInt balance;
  uint64_t nonce = 0;
  Hash codeHash = emptyCodeHash;
  std::map<Hash, Hash> storage;    // current values, zeros left out
  std::map<Hash, Hash> committed;  // as of the last flush
  bool suicided = false;
};

enum class Kind { AddBalance, SubBalance, SetNonce, SetState, SetCode, Suicide, Create, Finalize };

// One drawn operation, held as plain values so that the model can apply it again after a revert.
struct Op {
  Kind kind;
  Address address;
  uint64_t a = 0;  // amount, nonce, key, code byte, contract flag
  uint64_t b = 0;  // value
};

// A missing slot reads as zero, so erased slots and slots never set compare alike.
Hash Get(const std::map<Hash, Hash>& m, const Hash& k) {
  auto it = m.find(k);
  return it == m.end() ? Hash{} : it->second;
}

// The expected state as a plain map. It has no undo: a revert is modelled by building it anew from
// the reader and applying the surviving operations in order.
class Model {
 public:
  explicit Model(const MapReader& r) {
    for (const auto& [address, acc] : r.accounts) {
      MAccount m;
      m.balance = acc.Balance;
      m.nonce = acc.Nonce;
      m.codeHash = acc.CodeHash;
      for (const auto& [key, value] : r.storage) {
        // Slots are keyed by incarnation as well, and only those of the account's present
        // incarnation belong to it.
        if (std::get<0>(key) != address || std::get<1>(key) != acc.Incarnation) continue;
        Hash h;
        h.SetBytes(value);
        m.storage[std::get<2>(key)] = h;
      }
      m.committed = m.storage;
      accounts_[address] = m;
    }
  }

  void Apply(const Op& op) {
    auto existing = accounts_.find(op.address);
    // Finds the account or creates an empty one, so even adding a balance of 0 brings an absent
    // account into being.
    auto live = [&]() -> MAccount& {
      auto it = accounts_.find(op.address);
      if (it == accounts_.end()) it = accounts_.emplace(op.address, MAccount{}).first;
      return it->second;
    };
    switch (op.kind) {
      case Kind::AddBalance:
        live().balance += BigInt(op.a);
        break;
      case Kind::SubBalance:
        live().balance -= BigInt(op.a);
        break;
      case Kind::SetNonce:
        live().nonce = op.a;
        break;
      case Kind::SetState: {
        MAccount& m = live();
        if (op.b == 0) {
          m.storage.erase(Word(op.a));
        } else {
          m.storage[Word(op.a)] = Word(op.b);
        }
        break;
      }
      case Kind::SetCode: {
        const uint8_t code[1] = {static_cast<uint8_t>(op.a)};
        live().codeHash = Hash(crypto::keccak::Keccak256(std::span<const uint8_t>(code)));
        break;
      }
      case Kind::Suicide:
        // Works on existing rather than live(), because a suicide must not create an absent
        // account. The account stays readable with balance 0 until Finalize erases it.
        if (existing != accounts_.end()) {
          existing->second.suicided = true;
          existing->second.balance = 0;
        }
        break;
      case Kind::Create: {
        MAccount fresh;
        // With the flag set, balance and code hash carry over. Nonce, storage, committed values
        // and the suicide mark start afresh either way.
        if (op.a && existing != accounts_.end()) {
          fresh.balance = existing->second.balance;
          fresh.codeHash = existing->second.codeHash;
        }
        accounts_[op.address] = fresh;
        break;
      }
      case Kind::Finalize:
        for (auto it = accounts_.begin(); it != accounts_.end();) {
          if (it->second.suicided) {
            it = accounts_.erase(it);
          } else {
            // Committed values catch up with storage only here: a slot committed as 1 and then set
            // to 2 still has committed value 1 until this copy.
            it->second.committed = it->second.storage;
            ++it;
          }
        }
        break;
    }
  }

  const MAccount* Find(const Address& a) const {
    auto it = accounts_.find(a);
    return it == accounts_.end() ? nullptr : &it->second;
  }

 private:
  std::map<Address, MAccount> accounts_;
};

void Check(IntraBlockState& s, const Model& m, int step) {
  for (int i = 1; i <= kAddresses; ++i) {
    const Address a = Addr(i);
    const MAccount* want = m.Find(a);
    SCOPED_TRACE(::testing::Message() << "step " << step << " address " << i);
    // A failed ASSERT leaves Check only, so RunSeed has to test HasFailure after the call.
    ASSERT_EQ(s.Exist(a), want != nullptr);
    EXPECT_EQ(s.GetBalance(a), want ? want->balance : BigInt(0));
    EXPECT_EQ(s.GetNonce(a), want ? want->nonce : 0);
    EXPECT_EQ(s.GetCodeHash(a), want ? want->codeHash : Hash{});
    EXPECT_EQ(s.HasSuicided(a), want && want->suicided);
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(s.GetState(a, Word(k)), want ? Get(want->storage, Word(k)) : Hash{}) << "key " << k;
      EXPECT_EQ(s.GetCommittedState(a, Word(k)), want ? Get(want->committed, Word(k)) : Hash{})
          << "committed key " << k;
    }
  }
}

void RunSeed(uint64_t seed, int steps) {
  std::mt19937_64 rng(seed);
  auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng() % n); };

  MapReader reader;
  for (int i = 1; i <= kAddresses; ++i) {
    if (pick(4) == 0) continue;  // absent at block start
    const bool contract = pick(2);
    reader.Put(Addr(i), static_cast<int64_t>(pick(20)), pick(3),
               contract ? Bytes{static_cast<uint8_t>(i)} : Bytes{}, contract ? 1 : 0);
    if (contract) {
      for (int k = 0; k < kKeys; ++k) {
        if (pick(2)) reader.PutStorage(Addr(i), 1, Word(k), Bytes{static_cast<uint8_t>(pick(4))});
      }
    }
  }
  IntraBlockState s(reader);
  // Flushed changes are dropped, so the reader keeps the values of the block's start. The model
  // can be rebuilt from it at any step, and s must remember earlier transactions itself.
  NoopWriter noop;
  // The model's Finalize erases suicided accounts only, so empty accounts must survive the flush
  // here.
  const Context ctx = EIP158(false);

  std::vector<Op> ops;                        // surviving operations since the block began
  std::vector<std::pair<int, size_t>> snaps;  // (id, ops.size()) in this transaction
  Model model(reader);
  for (int step = 0; step < steps; ++step) {
    const uint64_t r = pick(100);
    // 12 steps in 100 take a snapshot and 8 revert. With no snapshot to return to, those 8 become
    // ordinary operations.
    if (r < 12) {
      snaps.emplace_back(s.Snapshot(), ops.size());
    } else if (r < 20 && !snaps.empty()) {
      const size_t i = pick(snaps.size());
      s.RevertToSnapshot(snaps[i].first);
      ops.resize(snaps[i].second);
      // The snapshot reverted to is used up along with the later ones: with three taken and i = 1,
      // only the first remains.
      snaps.resize(i);
      model = Model(reader);
      for (const Op& op : ops) model.Apply(op);
    } else {
      // The 8 must match the number of Kind values. Braces evaluate the draws from left to right:
      // kind, address, a, b.
      Op op{static_cast<Kind>(pick(8)), Addr(1 + pick(kAddresses)), pick(4), pick(4)};
      switch (op.kind) {
        case Kind::AddBalance:
          s.AddBalance(op.address, BigInt(op.a));
          break;
        case Kind::SubBalance:
          s.SubBalance(op.address, BigInt(op.a));
          break;
        case Kind::SetNonce:
          s.SetNonce(op.address, op.a);
          break;
        case Kind::SetState:
          s.SetState(op.address, Word(op.a % kKeys), Word(op.b));
          break;
        case Kind::SetCode: {
          const uint8_t code[1] = {static_cast<uint8_t>(op.a)};
          s.SetCode(op.address, code);
          break;
        }
        case Kind::Suicide:
          s.Suicide(op.address);
          break;
        case Kind::Create:
          s.CreateAccount(op.address, op.a % 2);
          break;
        case Kind::Finalize:
          ASSERT_FALSE(s.FinalizeTx(ctx, noop));
          // Reverts reach back only within a transaction. Later snapshots record a size of ops
          // that includes this Finalize, so it is never cut off again.
          snaps.clear();
          break;
      }
      // The model must see the same arguments as s. A Create drawn with a = 2 passes false to s,
      // but the model would take a bare 2 as true; likewise key 3 means key 0.
      if (op.kind == Kind::SetState) op.a %= kKeys;
      if (op.kind == Kind::Create) op.a %= 2;
      ops.push_back(op);
      model.Apply(op);
    }
    Check(s, model, step);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_FALSE(s.Error());
}

TEST(IntraBlockStateModel, RandomOperationsWithReverts) {
  uint64_t base = std::random_device{}();
  if (const char* env = std::getenv("STATE_MODEL_SEED")) base = std::strtoull(env, nullptr, 10);
  std::cout << "model seed " << base << " (set STATE_MODEL_SEED to replay)\n";
  for (uint64_t i = 0; i < 20; ++i) {
    // The failing seed is base + i. Setting it as STATE_MODEL_SEED makes it the first one run.
    SCOPED_TRACE(::testing::Message() << "seed " << base + i);
    RunSeed(base + i, 400);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace state::core::state
