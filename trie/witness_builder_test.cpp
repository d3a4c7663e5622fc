// Witness extraction: the operator sequences of the node kinds and of
// accounts, the limiter's hash-only branches and hash nodes, prefixes.
#include "trie/witness_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "crypto/keccak/keccak.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/test_keys.h"
#include "trie/trie.h"

namespace state::trie {
namespace {

using namespace testkeys;

// One word per operator: "leaf", "ext", "branch 208", "hash", "code",
// "acc 11" (HasCode, HasStorage), "empty".
std::vector<std::string> Shape(const Witness& w) {
  std::vector<std::string> out;
  for (const WitnessOperator& op : w.Operators) {
    // An operator type without a branch in this visitor adds no word, so the shape comes out
    // shorter than the operator list. Tests that index w.Operators by a position in the shape rely
    // on the two lining up one to one.
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, OperatorLeafValue>) out.push_back("leaf");
          if constexpr (std::is_same_v<T, OperatorExtension>) out.push_back("ext");
          // The mask is printed in hexadecimal: children at nibbles 3 and 9 give 0x8 + 0x200 and
          // read "branch 208".
          if constexpr (std::is_same_v<T, OperatorBranch>)
            out.push_back(fmt::format("branch {:x}", o.Mask));
          if constexpr (std::is_same_v<T, OperatorHash>) out.push_back("hash");
          if constexpr (std::is_same_v<T, OperatorCode>) out.push_back("code");
          if constexpr (std::is_same_v<T, OperatorLeafAccount>)
            out.push_back(fmt::format("acc {}{}", int(o.HasCode), int(o.HasStorage)));
          if constexpr (std::is_same_v<T, OperatorEmptyRoot>) out.push_back("empty");
        },
        op);
  }
  return out;
}

using Shape_t = std::vector<std::string>;

Witness Extract(Trie& t, ResolveSet* rs) {
  auto [w, err] = t.ExtractWitness(7, false, rs);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return nothing and this function
  // returns a witness. After a failure the caller still gets the operators emitted before the
  // error.
  EXPECT_FALSE(err) << err.Message();
  return w;
}

const Bytes kCode = {0x60, 0x01, 0x60, 0x02};
// The first nibbles, 3 and 9, differ, so a trie with just these two accounts parts at its root
// with mask 0x208, and kA's operators come before kB's.
const Bytes kA = Key("30"), kB = Key("90");

// A contract at kA under a root duo with kB; its storage holds the first
// `slots` of "55", "56", "a0" (one slot: a short node at the storage root,
// more: a branch).
const char* const kSlots[] = {"55", "56", "a0"};
struct Contract {
  Trie t{Hash()};
  // slots may be 0 to 3, the length of kSlots. With loadCode false the account still carries the
  // hash of kCode but holds no code, so processAccountCode falls back to a hash operator.
  explicit Contract(bool loadCode, int slots) {
    Account a = Acc(3, kCode);
    t.UpdateAccount(kA, a);
    if (loadCode) {
      EXPECT_FALSE(t.UpdateAccountCode(kA, kCode));
    }
    for (int i = 0; i < slots; ++i) t.Update(Slot(kA, kSlots[i]), Bytes{0x2a});
    // The slots go in first: a test below compares acc->Root with the storage hash in the witness,
    // so the root has to reflect them.
    if (slots > 0) t.DeepHash(kA);
    t.UpdateAccount(kB, Acc(1));
  }
};

TEST(ExtractWitness, AccountSequences) {
  // Each sequence is code, storage, account leaf for kA, then kB's plain leaf and the root branch.
  // In the last case slot 55 opens the storage branches on its path: 55 and 56 part at nibbles 5
  // and 6 (0x20 + 0x40 = 0x60), and that branch and a0 part at 5 and a (0x20 + 0x400 = 0x420). The
  // untouched leaves 56 and a0 are written as well, because leaves are not asked about.
  struct Case {
    std::string name;
    bool loadCode;
    int slots;
    bool touchSlot, touchCode;
    Shape_t want;
  } cases[] = {
      {"code loaded and touched, one slot", true, 1, true, true,
       {"code", "leaf", "acc 11", "acc 00", "branch 208"}},
      {"code loaded, not touched", true, 1, true, false,
       {"hash", "leaf", "acc 11", "acc 00", "branch 208"}},
      {"code not loaded", false, 1, true, true, {"hash", "leaf", "acc 11", "acc 00", "branch 208"}},
      {"empty storage root", true, 0, false, true,
       {"code", "empty", "acc 11", "acc 00", "branch 208"}},
      // Storage held in memory but not touched is its root hash, as when it
      // is not held.
      {"one slot loaded, not touched", true, 1, false, true,
       {"code", "hash", "acc 11", "acc 00", "branch 208"}},
      {"a storage branch loaded, not touched", true, 3, false, false,
       {"hash", "hash", "acc 11", "acc 00", "branch 208"}},
      {"a storage branch, one slot touched", true, 3, true, false,
       {"hash", "leaf", "leaf", "branch 60", "leaf", "branch 420", "acc 11", "acc 00",
        "branch 208"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Contract f(c.loadCode, c.slots);
    ResolveSet rs = NewResolveSet(0);
    rs.AddKey(kA);
    rs.AddKey(kB);
    if (c.touchSlot) rs.AddKey(Slot(kA, "55"));
    // A code touch is recorded apart from the account's key: AddKey(kA) alone leaves the code as
    // its hash, even when the trie holds it.
    if (c.touchCode) rs.AddCodeTouch(kA);
    Witness w = Extract(f.t, &rs);
    EXPECT_EQ(Shape(w), c.want);
    EXPECT_EQ(w.Header.Version, WitnessVersion);
    if (std::holds_alternative<OperatorCode>(w.Operators[0])) {
      EXPECT_EQ(std::get<OperatorCode>(w.Operators[0]).Code, kCode);
    } else {
      EXPECT_EQ(std::get<OperatorHash>(w.Operators[0]).Hash,
                Hash(crypto::keccak::Keccak256(kCode)));
    }
    // Operator 1 is the storage step, right after the code step. Untouched storage must give the
    // account's own root, whether its top node is a short node or a branch.
    if (c.slots > 0 && !c.touchSlot) {
      auto [acc, got] = f.t.GetAccount(kA);
      ASSERT_TRUE(got && acc);
      EXPECT_EQ(std::get<OperatorHash>(w.Operators[1]).Hash, acc->Root);
    }
    // The last three operators are kA's account leaf, kB's leaf and the root branch, so kA's leaf
    // is third from the end however long its storage part is.
    const auto& acc = std::get<OperatorLeafAccount>(w.Operators[c.want.size() - 3]);
    const Bytes hex = keybytesToHex(kA);
    // The root branch has used up the first nibble, so the leaf's key is the rest of the hex key,
    // terminator included.
    EXPECT_EQ(acc.Key, Bytes(hex.begin() + 1, hex.end()));
    EXPECT_EQ(acc.Nonce, 3u);
  }
}

// What earlier work left in memory (code, a storage sub-trie) changes no
// byte of a witness that does not need it.
TEST(ExtractWitness, TheSameWhateverTheTrieHolds) {
  struct Case {
    std::string name;
    bool touchCode;
  } cases[] = {
      {"the account alone", false},
      {"its code", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolveSet rs = NewResolveSet(0);
    rs.AddKey(kA);
    if (c.touchCode) rs.AddCodeTouch(kA);
    // Queries move a cursor inside the set, so each of the two extractions gets its own copy with
    // the same keys.
    ResolveSet rs2 = rs;
    for (int slots : {1, 3}) {
      Contract held(true, slots);
      // The bare trie holds the code exactly when the case touches it. Touched code that is not
      // held would become a hash, and the two witnesses would differ for a reason this test is not
      // about.
      Contract bare(c.touchCode, slots);
      // The storage of the bare trie is its root alone.
      Bytes path = keybytesToHex(kA);
      // The storage root sits at the account's path without the terminator, so dropping the last
      // element names the storage sub-trie rather than the account.
      path.pop_back();
      bare.t.EvictNode(path);
      Witness a = Extract(held.t, &rs);
      Witness b = Extract(bare.t, &rs2);
      EXPECT_EQ(Shape(a), Shape(b)) << slots << " slots";
      // Equal shapes could still hide different hashes; this compares the operators' contents too.
      EXPECT_EQ(a.Operators, b.Operators) << slots << " slots";
    }
  }
}

// Two contracts with one code, both held in memory: only the one whose code
// the block read carries it.
TEST(ExtractWitness, SharedCodeIsCarriedForItsReaderOnly) {
  Trie t{Hash()};
  for (const Bytes& k : {kA, kB}) {
    t.UpdateAccount(k, Acc(1, kCode));
    ASSERT_FALSE(t.UpdateAccountCode(k, kCode));
  }
  ResolveSet rs = NewResolveSet(0);
  rs.AddKey(kA);
  rs.AddKey(kB);
  // Both accounts are marked but one code touch is recorded, so kA's code becomes a hash and kB's
  // is written out. Neither has storage, hence "empty" for each.
  rs.AddCodeTouch(kB);
  EXPECT_EQ(Shape(Extract(t, &rs)),
            (Shape_t{"hash", "empty", "acc 11", "code", "empty", "acc 11", "branch 208"}));
}

TEST(ExtractWitness, SmallTries) {
  {
    SCOPED_TRACE("empty trie");
    Trie t{Hash()};
    // A null root ends the walk before it emits anything. The empty root operator is written for a
    // contract without storage, not for an empty trie.
    EXPECT_TRUE(Extract(t, nullptr).Operators.empty());
    ResolveSet rs = NewResolveSet(0);
    EXPECT_TRUE(Extract(t, &rs).Operators.empty());
  }
  {
    SCOPED_TRACE("one plain account");
    Trie t{Hash()};
    Account a = Acc(9);
    // addAccountLeafOp stores the absolute value of a negative balance, so -5 comes out as 5.
    a.Balance = common::math::BigInt(-5);
    t.UpdateAccount(kA, a);
    Witness w = Extract(t, nullptr);
    ASSERT_EQ(Shape(w), Shape_t{"acc 00"});
    const auto& op = std::get<OperatorLeafAccount>(w.Operators[0]);
    // With a single account no branch takes a nibble: the root short node holds the whole hex key
    // with its terminator.
    EXPECT_EQ(op.Key, keybytesToHex(kA));
    EXPECT_EQ(op.Nonce, 9u);
    EXPECT_EQ(op.Balance, common::math::BigInt(5));
  }
  {
    SCOPED_TRACE("empty code hash with storage");
    Trie t{Hash()};
    t.UpdateAccount(kA, Acc(1));
    // Storage alone makes the account not plain, so it gets the full sequence. No code is held, so
    // the code step writes the account's code hash, here the empty one.
    t.Update(Slot(kA, "66"), Bytes{1});
    t.DeepHash(kA);
    Witness w = Extract(t, nullptr);
    ASSERT_EQ(Shape(w), (Shape_t{"hash", "leaf", "acc 11"}));
    EXPECT_EQ(std::get<OperatorHash>(w.Operators[0]).Hash, EmptyCodeHash);
  }
  {
    SCOPED_TRACE("storage values keep their bytes; a value met directly takes its path");
    Trie t{Hash()};
    t.Update(Key("10"), Bytes{0xaa, 0xbb});
    Witness w = Extract(t, nullptr);
    ASSERT_EQ(Shape(w), Shape_t{"leaf"});
    EXPECT_EQ(std::get<OperatorLeafValue>(w.Operators[0]).Value, (Bytes{0xaa, 0xbb}));
  }
}

TEST(ExtractWitness, BranchesAndExtensions) {
  Trie t{Hash()};
  // The root parts at nibbles 1 and 9 (0x2 + 0x200 = 0x202). Below 1 the keys part at 0 and 1,
  // mask 3; below 9 they part at the last nibble, also mask 3, and the extension follows that
  // branch because children are emitted before their parent.
  t.UpdateAccount(Key("10"), Acc(1));
  t.UpdateAccount(Key("11"), Acc(2));
  t.UpdateAccount(Key("90"), Acc(3));
  t.UpdateAccount(Key("9000000000000000000000000000000000000000000000000000000000000001"),
                  Acc(4));
  // Without a set every node is written: the extension below 9 shares 62
  // nibbles.
  EXPECT_EQ(Shape(Extract(t, nullptr)),
            (Shape_t{"acc 00", "acc 00", "branch 3", "acc 00", "acc 00", "branch 3", "ext",
                     "branch 202"}));
  const Hash root = t.Hash();

  // Only 90.. touched: the branch at 1 is one hash, that of the branch.
  ResolveSet rs = NewResolveSet(0);
  rs.AddKey(Key("90"));
  Witness w = Extract(t, &rs);
  EXPECT_EQ(Shape(w),
            (Shape_t{"hash", "acc 00", "acc 00", "branch 3", "ext", "branch 202"}));
  auto* duo = As<duoNode>(t.root.get());
  ASSERT_NE(duo, nullptr);
  Hash branch1;
  // child1 is the child with the lower nibble, here the branch at 1, and its operator is the first
  // one emitted. The expected hash is the node's cached reference, the one makeHashNode copies
  // when it is 32 bytes long.
  branch1.SetBytes(duo->child1->reference());
  EXPECT_EQ(std::get<OperatorHash>(w.Operators[0]).Hash, branch1);

  // Nothing touched: the root alone, forced to its hash.
  ResolveSet none = NewResolveSet(0);
  w = Extract(t, &none);
  ASSERT_EQ(Shape(w), Shape_t{"hash"});
  EXPECT_EQ(std::get<OperatorHash>(w.Operators[0]).Hash, root);
}

TEST(ExtractWitness, FullNodeMaskAndDuoMask) {
  Trie t{Hash()};
  t.UpdateAccount(kA, Acc(1));
  t.UpdateAccount(kB, Acc(2));
  EXPECT_EQ(Shape(Extract(t, nullptr)), (Shape_t{"acc 00", "acc 00", "branch 208"}));
  // A third child turns the root from a duoNode into a fullNode, which builds its mask by looping
  // over the children: 0x8 + 0x200 + 0x8000 = 0x8208.
  t.UpdateAccount(Key("f0"), Acc(3));
  ASSERT_NE(As<fullNode>(t.root.get()), nullptr);
  EXPECT_EQ(Shape(Extract(t, nullptr)),
            (Shape_t{"acc 00", "acc 00", "acc 00", "branch 8208"}));
}

TEST(ExtractWitness, HashNodesUnderALimiter) {
  // The branch at 1 unloaded.
  Trie t{Hash()};
  t.UpdateAccount(Key("10"), Acc(1));
  t.UpdateAccount(Key("11"), Acc(2));
  t.UpdateAccount(kB, Acc(3));
  // Hashing comes before the eviction, since the hashNode left in the branch's place stands for it
  // by its hash.
  t.Hash();
  t.EvictNode(Bytes{1});
  ASSERT_NE(As<hashNode>(As<duoNode>(t.root.get())->child1.get()), nullptr);

  EXPECT_EQ(Shape(Extract(t, nullptr)), (Shape_t{"hash", "acc 00", "branch 202"}));

  ResolveSet wanted = NewResolveSet(0);
  // This key continues past path 1, so the hash node there can neither pass as hash-only nor as
  // the end of a touched key, and the walk fails. The message gives the path as 01 and its length
  // as 1.
  wanted.AddKey(Key("10"));
  auto [w, err] = t.ExtractWitness(1, false, &wanted);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("unexpected hashNode: <", 0), 0u) << err.Message();
  EXPECT_NE(err.Message().find(fmt::format("at hex: 01, rs.Current: {} (1)",
                                           common::Bytes2Hex(keybytesToHex(Key("10"))))),
            std::string::npos)
      << err.Message();

  // An unloaded storage root at a touched account's key stands as its hash;
  // a touched slot below it cannot, whatever key the cursor rests on.
  struct Case {
    std::string name;
    std::vector<Bytes> keys;
    bool ok;
  } cases[] = {
      {"the account alone", {kB}, true},
      {"after another account", {kA, kB}, true},
      {"a slot of the account", {kB, Slot(kB, "01")}, false},
      {"a slot, the cursor on the account before", {kA, kB, Slot(kB, "01")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trie ct{Hash()};
    Account a = Acc(1);
    // The account names a storage root but none of its slots are loaded, so the storage step meets
    // a hash node at kB's path.
    a.Root = Hash(crypto::keccak::Keccak256(Bytes{1}));
    ct.UpdateAccount(kA, Acc(2));
    ct.UpdateAccount(kB, a);
    ResolveSet rs = NewResolveSet(0);
    for (const Bytes& k : c.keys) rs.AddKey(k);
    auto [cw, cerr] = ct.ExtractWitness(1, false, &rs);
    if (c.ok) {
      ASSERT_FALSE(cerr) << cerr.Message();
      // kB has no code, so its first hash is the code hash and its second the storage root.
      // Nothing is marked beyond the account's path, so processAccountStorage takes the hash
      // without walking into the storage.
      EXPECT_EQ(Shape(cw), (Shape_t{"acc 00", "hash", "hash", "acc 11", "branch 208"}));
      EXPECT_EQ(std::get<OperatorHash>(cw.Operators[2]).Hash, a.Root);
    } else {
      ASSERT_TRUE(cerr);
      EXPECT_EQ(cerr.Message().rfind("unexpected hashNode: <", 0), 0u) << cerr.Message();
    }
  }
}

TEST(ExtractWitnessForPrefix, FoundMissingAndWithoutASet) {
  Trie t{Hash()};
  t.UpdateAccount(Key("10"), Acc(1));
  t.UpdateAccount(Key("11"), Acc(2));
  t.UpdateAccount(kB, Acc(3));
  t.Hash();

  // The root has children at 1 and 9 and none at 5, so the call returns its error before any walk
  // starts.
  auto [none, err] = t.ExtractWitnessForPrefix(Bytes{5}, 1, false, nullptr);
  EXPECT_EQ(err, ErrNoDataForPrefix);

  // Paths are asked from the prefix's node: the set names neither child,
  // yet leaves are always written.
  ResolveSet rs = NewResolveSet(0);
  // Build starts with an empty path at the prefix's node, so keys in the set are relative to it:
  // nibble 0 and the terminator. This one key is enough to have the branch opened instead of
  // hashed.
  rs.AddHex(Bytes{0, 16});
  auto [w, err2] = t.ExtractWitnessForPrefix(Bytes{1}, 1, false, &rs);
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_EQ(Shape(w), (Shape_t{"acc 00", "acc 00", "branch 3"}));
  // A hex key has 64 nibbles and a terminator, 65 in all; the prefix takes one and the branch
  // another, which leaves 63.
  EXPECT_EQ(std::get<OperatorLeafAccount>(w.Operators[0]).Key.size(), 63u);
  ResolveSet elsewhere = NewResolveSet(0);
  auto [h, err4] = t.ExtractWitnessForPrefix(Bytes{1}, 1, false, &elsewhere);
  ASSERT_FALSE(err4);
  EXPECT_EQ(Shape(h), Shape_t{"hash"});

  t.EvictNode(Bytes{1});
  // Without a set an unloaded node is no error: it is written as the hash it holds.
  auto [unset, err3] = t.ExtractWitnessForPrefix(Bytes{1}, 1, false, nullptr);
  ASSERT_FALSE(err3) << err3.Message();
  EXPECT_EQ(Shape(unset), Shape_t{"hash"});
}

TEST(ExtractWitness, OperatorsOwnTheirBytesAndTraceLines) {
  Trie t{Hash()};
  t.UpdateAccount(kA, Acc(1, kCode));
  ASSERT_FALSE(t.UpdateAccountCode(kA, kCode));
  ::testing::internal::CaptureStdout();
  auto [w, err] = t.ExtractWitness(1, true, nullptr);
  // The capture ends before the first assertion that could leave the test, so a failure cannot
  // leave standard output redirected.
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err);
  // No code touch is needed here: without a limiter, code that the trie holds is written out. The
  // trace lines follow the order of the operators.
  EXPECT_EQ(out.rfind("CODE: len=4\nEMPTY ROOT\nLEAF_ACCOUNT: k ", 0), 0u) << out;
  // The trie goes; the witness keeps its bytes.
  t.Delete(kA);
  EXPECT_EQ(std::get<OperatorCode>(w.Operators[0]).Code, kCode);
  EXPECT_EQ(std::get<OperatorLeafAccount>(w.Operators[2]).Key, keybytesToHex(kA));
}

}  // namespace
}  // namespace state::trie
