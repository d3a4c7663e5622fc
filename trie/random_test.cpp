// Random account and storage writes against a std::map model: every read
// agrees with the model, the trie has the shape of a trie built fresh from
// the surviving content, branches keep the two-children rule, and the
// branch and code events add up to what is in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "crypto/keccak/keccak.h"
#include "ethdb/errors.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/test_keys.h"
#include "trie/trie.h"
#include "trie/trie_testing.h"

namespace state::trie {
namespace {

using namespace testkeys;

// codeLoaded and codeSize are kept apart because the size can stay known without the code:
// DeleteSubtree clears codeLoaded and leaves codeSize as it was.
struct ModelAccount {
  Account rec;
  Bytes code;  // the code whose hash the record carries
  bool codeLoaded = false;
  int64_t codeSize = codeSizeUncached;
  std::map<Bytes, Bytes, BytesLess> storage;  // by slot key (the last 32 bytes)
};

// Keeps what the events say is in memory: the net count of branches and the
// code size of every account with code.
struct Accounting : NoopObserver {
  // Signed, so that a deletion reported without its creation shows as a negative count and not as
  // a huge one.
  int64_t branches = 0;
  std::map<std::string, uint64_t> code;
  void BranchNodeCreated(Path) override { ++branches; }
  void BranchNodeDeleted(Path) override { --branches; }
  // Assigns and does not add: a second event for the same account path replaces the size, which
  // keeps one entry per account.
  void CodeNodeSizeChanged(Path hex, uint64_t size) override {
    code[std::string(hex.begin(), hex.end())] = size;
  }
  void CodeNodeDeleted(Path hex) override { code.erase(std::string(hex.begin(), hex.end())); }
};

// Mirrors the writes to t_ in model_ and compares the account concerned through CheckAccount. The
// checks draw keys from rng_ as well, so adding or removing one changes every later step of a
// given seed.
class RandomTrie {
 public:
  explicit RandomTrie(uint64_t seed) : rng_(seed) {
    // Registered before the first write, so the net branch count starts together with the empty
    // trie.
    t_.AddObserver(&accounting_);
    codes_ = {{}, {0x60}, {0x60, 0x01, 0x60, 0x02, 0x01}, Bytes(100, 0x5b)};
    // Shared prefixes make extensions and deep branches.
    prefixes_ = {{}, {0x12}, {0x12, 0x34}, {0x12, 0x34, 0x50}};
  }

  // The weights make the trie grow. In 1500 steps about 545 are account updates, 60% of them with
  // new keys (327), against some 136 account deletions, 80% of them of existing keys (109), which
  // leaves roughly 218 accounts.
  void Step() {
    switch (rng_() % 11) {
      case 0:
      case 1:
      case 2:
      case 3:
        UpdateAccount();
        break;
      case 4:
      case 5:
        UpdateStorage();
        break;
      case 6:
        DeleteAccount();
        break;
      case 7:
        DeleteStorage();
        break;
      case 8:
        DeleteSubtree();
        break;
      default:
        UpdateCode();
        break;
    }
  }

  // A failing ASSERT only returns from this function, so callers that go on afterwards must ask
  // HasFatalFailure.
  void CheckAccount(const Bytes& key) {
    SCOPED_TRACE(common::Bytes2Hex(key));
    auto it = model_.find(key);
    auto [acc, ok] = t_.GetAccount(key);
    ASSERT_TRUE(ok);
    if (it == model_.end()) {
      ASSERT_FALSE(acc.has_value());
      return;
    }
    const ModelAccount& m = it->second;
    ASSERT_TRUE(acc.has_value());
    ASSERT_TRUE(acc->Equals(m.rec));
    bool hasCode = m.rec.CodeHash != EmptyCodeHash;
    auto [code, codeOk] = t_.GetAccountCode(key);
    // An account without code has a known answer, the empty code. Only a code hash whose code was
    // not loaded makes the lookup report false.
    ASSERT_EQ(codeOk, !hasCode || m.codeLoaded);
    ASSERT_EQ(Bytes(code.begin(), code.end()), hasCode && m.codeLoaded ? m.code : Bytes{});
    auto [size, sizeOk] = t_.GetAccountCodeSize(key);
    ASSERT_EQ(sizeOk, !hasCode || m.codeSize != codeSizeUncached);
    ASSERT_EQ(size, hasCode && sizeOk ? m.codeSize : 0);
    for (const auto& [slot, value] : m.storage) {
      auto [v, vok] = t_.Get(Cat(key, slot));
      ASSERT_TRUE(vok);
      ASSERT_EQ(Bytes(v.begin(), v.end()), value);
    }
    // A random slot is almost surely absent. The trie must still give a definite answer, since
    // nothing in this test hides behind a hashNode.
    auto [none, noneOk] = t_.Get(Cat(key, RandomKey()));
    ASSERT_TRUE(noneOk);
  }

  // Compares t_ with a trie that never saw a deletion or an overwrite, so anything that the order
  // of past writes left behind shows up as a difference in shape.
  void CheckAll() {
    for (const auto& [key, m] : model_) {
      CheckAccount(key);
      if (::testing::Test::HasFatalFailure()) return;
    }
    Trie fresh{Hash()};
    std::map<std::string, uint64_t> code;
    for (const auto& [key, m] : model_) {
      fresh.UpdateAccount(key, m.rec);
      if (m.codeLoaded) {
        ASSERT_FALSE(fresh.UpdateAccountCode(key, m.code));
      }
      for (const auto& [slot, value] : m.storage) fresh.Update(Cat(key, slot), value);
      // A loaded empty code is expected to have no entry. The last element of the hex key, the
      // terminator, is cut off because the events name accounts without it.
      if (m.codeLoaded && !m.code.empty()) {
        Bytes hex = keybytesToHex(key);
        code[std::string(hex.begin(), hex.end() - 1)] = m.code.size();
      }
    }
    ASSERT_EQ(testing::ShapeDiff(t_.root.get(), fresh.root.get()), "");
    ASSERT_EQ(testing::BranchRuleViolation(t_.root.get(), true), "");
    // Accounts with loaded code count one each in the node total.
    int64_t codeAccounts = 0;
    // Counts loaded empty codes too, unlike the code map above, so the two numbers of accounts can
    // differ.
    for (const auto& [key, m] : model_) codeAccounts += m.codeLoaded ? 1 : 0;
    ASSERT_EQ(accounting_.branches, calcSubtreeNodes(t_.root.get()) - codeAccounts);
    ASSERT_EQ(accounting_.code, code);
  }

  size_t Accounts() const { return model_.size(); }

 private:
  static Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }

  Bytes RandomKey() {
    // At most three bytes are fixed and at least 29 are random: keys often share a path yet
    // practically never collide.
    Bytes k = prefixes_[rng_() % prefixes_.size()];
    while (k.size() < 32) k.push_back(static_cast<uint8_t>(rng_()));
    return k;
  }

  // A new account key with the given chance in percent, else an existing one.
  Bytes PickAccount(unsigned newPercent) {
    // With newPercent 0 and a non-empty model the result is always an existing key, which
    // UpdateStorage and DeleteStorage rely on.
    if (model_.empty() || rng_() % 100 < newPercent) return RandomKey();
    auto it = model_.begin();
    std::advance(it, rng_() % model_.size());
    return it->first;
  }

  // Three nonces, two balances and four codes give just 24 records, so an account is now and then
  // rewritten with the record it already has.
  Account RandomRecord(Bytes* code) {
    Account a;
    a.Initialised = true;
    a.Nonce = rng_() % 3;
    a.Balance = common::math::BigInt(static_cast<unsigned long>(rng_() % 2));
    *code = codes_[rng_() % codes_.size()];
    if (!code->empty()) a.CodeHash = Hash(crypto::keccak::Keccak256(*code));
    return a;
  }

  void UpdateAccount() {
    Bytes key = PickAccount(60);
    Bytes code;
    Account rec = RandomRecord(&code);
    t_.UpdateAccount(key, rec);
    auto [it, added] = model_.try_emplace(key);
    ModelAccount& m = it->second;
    // An identical record leaves the code state alone. Any change forgets the size, but the code
    // is dropped only with a new code hash: going from nonce 1 to 2 with the same code keeps
    // codeLoaded and resets codeSize. The storage survives in both cases.
    if (added || !m.rec.Equals(rec)) {
      if (added || m.rec.CodeHash != rec.CodeHash) m.codeLoaded = false;
      m.codeSize = codeSizeUncached;
      m.rec = rec;
      m.code = code;
    }
    CheckAccount(key);
  }

  void UpdateStorage() {
    // Without this return PickAccount would invent a key, and model_[key] would add an account
    // that the trie does not have.
    if (model_.empty()) return;
    Bytes key = PickAccount(0);
    ModelAccount& m = model_[key];
    // About half of the writes go to the smallest existing slot, so overwriting is covered as well
    // as inserting.
    Bytes slot = m.storage.empty() || rng_() % 2 ? RandomKey() : m.storage.begin()->first;
    Bytes value{static_cast<uint8_t>(rng_() % 3 + 1)};
    t_.Update(Cat(key, slot), value);
    m.storage[slot] = value;
    CheckAccount(key);
  }

  void DeleteAccount() {
    // One pick in five is a new key: deleting an absent account must change nothing.
    Bytes key = PickAccount(20);
    t_.Delete(key);
    model_.erase(key);
    CheckAccount(key);
  }

  void DeleteStorage() {
    if (model_.empty()) return;
    Bytes key = PickAccount(0);
    ModelAccount& m = model_[key];
    Bytes slot = m.storage.empty() || rng_() % 4 == 0 ? RandomKey() : m.storage.begin()->first;
    t_.Delete(Cat(key, slot));
    m.storage.erase(slot);
    CheckAccount(key);
  }

  void DeleteSubtree() {
    Bytes key = PickAccount(20);
    t_.DeleteSubtree(key);
    if (auto it = model_.find(key); it != model_.end()) {
      // The account record itself stays; only what hangs below it goes.
      it->second.storage.clear();
      it->second.codeLoaded = false;
    }
    CheckAccount(key);
  }

  void UpdateCode() {
    Bytes key = PickAccount(10);
    auto it = model_.find(key);
    bool matching = rng_() % 5 != 0;
    Bytes code = it != model_.end() && matching ? it->second.code : codes_[rng_() % codes_.size()];
    Error err = t_.UpdateAccountCode(key, code);
    if (it == model_.end()) {
      // For an absent account the error must be ErrKeyNotFound. With an empty model any result
      // passes.
      ASSERT_TRUE(model_.empty() || common::errors::Is(err, ethdb::ErrKeyNotFound));
      return;
    }
    ModelAccount& m = it->second;
    // Decided by hash and not by matching, because a code drawn at random can happen to be the
    // right one. A refused code leaves the model unchanged, and CheckAccount then confirms the
    // same for the trie.
    if (Hash(crypto::keccak::Keccak256(code)) != m.rec.CodeHash) {
      ASSERT_TRUE(err);
    } else {
      ASSERT_FALSE(err) << err.Message();
      m.codeLoaded = true;
      m.codeSize = static_cast<int64_t>(code.size());
    }
    CheckAccount(key);
  }

  std::mt19937_64 rng_;
  Trie t_{Hash()};
  Accounting accounting_;
  std::map<Bytes, ModelAccount, BytesLess> model_;
  std::vector<Bytes> codes_;
  std::vector<Bytes> prefixes_;
};

TEST(TrieRandom, AgainstAMapModel) {
  uint64_t seed = std::random_device{}();
  // The trace puts the seed into each failure message. Round n runs with seed + n, so that sum is
  // what replays a single round.
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  for (int round = 0; round < 4; ++round) {
    RandomTrie r(seed + round);
    for (int i = 0; i < 1500; ++i) {
      r.Step();
      if (::testing::Test::HasFatalFailure()) return;
      if (i % 100 == 99) {
        r.CheckAll();
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    r.CheckAll();
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_GT(r.Accounts(), 100u) << "the walk should grow a trie of some depth";
  }
}

}  // namespace
}  // namespace state::trie
