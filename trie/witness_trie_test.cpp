// Tries rebuilt from witnesses: the operator mapping, damaged witnesses, and
// the round trip trie -> witness -> bytes -> witness -> trie over random
// tries and resolve sets.
#include "trie/witness_trie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crypto/keccak/keccak.h"
#include "testutil/alloc_counter.h"
#include "trie/witness.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/test_keys.h"
#include "trie/witness_builder.h"

namespace state::trie {
namespace {

using namespace testkeys;
using Ops = std::vector<WitnessOperator>;

// Wraps an operator list in a witness with the default header, as the input for a rebuild.
Witness W(Ops ops) {
  Witness w;
  w.Operators = std::move(ops);
  return w;
}

// Two nibbles per key byte and then the terminator 16, the form in which leaf operators carry
// their keys.
Bytes Nibbles(const Bytes& key) { return keybytesToHex(key); }

OperatorLeafValue Leaf(const Bytes& key, Bytes v) { return {Nibbles(key), std::move(v)}; }

// An account leaf with balance 77. With contract set both flags are on, so the rebuild takes two
// entries from the stack, storage on top and code below; otherwise it takes none.
OperatorLeafAccount AccLeaf(Bytes nibbles, bool contract, uint64_t nonce = 1) {
  OperatorLeafAccount op;
  op.Key = std::move(nibbles);
  op.Nonce = nonce;
  op.Balance = common::math::BigInt(77);
  op.HasCode = op.HasStorage = contract;
  return op;
}

// The Keccak-256 of one byte: a repeatable hash that differs for each b used here.
Hash SomeHash(uint8_t b) { return Hash(crypto::keccak::Keccak256(Bytes{b})); }

TEST(BuildTrieFromWitness, OperatorMapping) {
  const Bytes code = {0x60, 0x00, 0x56};
  const Hash codeHash(crypto::keccak::Keccak256(code));
  {
    SCOPED_TRACE("no operators");
    // The binary flag is set here because the empty trie is made on a separate path, which has to
    // carry the flag over as well.
    auto [t, err] = BuildTrieFromWitness(W({}), true, false);
    ASSERT_FALSE(err);
    EXPECT_EQ(t->root, nullptr);
    EXPECT_EQ(t->Hash(), EmptyRoot);
    EXPECT_TRUE(t->binary);
  }
  {
    SCOPED_TRACE("contract with code and empty storage");
    Bytes key = Key("42");
    // Stack order is the point: code first, then the storage root, then the account that takes
    // both. Swapping the first two would put code where the storage root belongs, which is an
    // error.
    auto [t, err] = BuildTrieFromWitness(
        W({OperatorCode{code}, OperatorEmptyRoot{}, AccLeaf(Nibbles(key), true, 5)}), false,
        false);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_FALSE(t->binary);
    auto [acc, got] = t->GetAccount(key);
    ASSERT_TRUE(got && acc);
    EXPECT_EQ(acc->Nonce, 5u);
    EXPECT_EQ(acc->Balance, common::math::BigInt(77));
    EXPECT_EQ(acc->CodeHash, codeHash);
    EXPECT_EQ(acc->Root, EmptyRoot);
    // A witness carries neither an incarnation nor a storage size, so both come back at their
    // defaults.
    EXPECT_EQ(acc->Incarnation, 0u);
    EXPECT_FALSE(acc->HasStorageSize);
    auto [c, gotCode] = t->GetAccountCode(key);
    ASSERT_TRUE(gotCode);
    EXPECT_EQ(Bytes(c.begin(), c.end()), code);
    // The same account built by the trie hashes the same.
    Trie ref{Hash()};
    Account a = Acc(5, code);
    // The balance must match the 77 that AccLeaf sets, or the two hashes would differ for a reason
    // unrelated to the rebuild.
    a.Balance = common::math::BigInt(77);
    ref.UpdateAccount(key, a);
    EXPECT_EQ(t->Hash(), ref.Hash());
  }
  {
    SCOPED_TRACE("code and storage given as hashes");
    Bytes key = Key("42");
    const Hash storageRoot = SomeHash(2);
    // A hash operator may stand for the code as well as for the storage. The account then knows
    // both hashes, but neither the code bytes nor the slots can be read.
    auto [t, err] = BuildTrieFromWitness(
        W({OperatorHash{codeHash}, OperatorHash{storageRoot}, AccLeaf(Nibbles(key), true)}),
        false, false);
    ASSERT_FALSE(err) << err.Message();
    auto [acc, got] = t->GetAccount(key);
    ASSERT_TRUE(got && acc);
    EXPECT_EQ(acc->CodeHash, codeHash);
    EXPECT_EQ(acc->Root, storageRoot);
    // The second result is false when the trie cannot answer from memory, which is different from
    // answering that there is no code.
    EXPECT_FALSE(t->GetAccountCode(key).second);
    // The storage is an unloaded hash node: a slot read needs resolution.
    EXPECT_FALSE(t->Get(Slot(key, "01")).second);
  }
  {
    SCOPED_TRACE("plain account takes nothing from the stacks");
    Bytes key = Key("42");
    // The stack is empty here, so the rebuild succeeds only if an account without code and storage
    // asks for no entries.
    auto [t, err] = BuildTrieFromWitness(W({AccLeaf(Nibbles(key), false)}), false, false);
    ASSERT_FALSE(err) << err.Message();
    auto [acc, got] = t->GetAccount(key);
    ASSERT_TRUE(got && acc);
    EXPECT_EQ(acc->Root, EmptyRoot);
    EXPECT_EQ(acc->CodeHash, EmptyCodeHash);
  }
  {
    SCOPED_TRACE("mask bit 16 is ignored");
    // 0x10006 has bits 1, 2 and 16. Only the low 16 bits count, so it must take the same two
    // leaves as 0x6 and give the same hash.
    Ops ops = {Leaf(Key("10"), {1}), Leaf(Key("20"), {2})};
    auto [a, aerr] = BuildTrieFromWitness(W({ops[0], ops[1], OperatorBranch{0x10006}}), false,
                                          false);
    auto [b, berr] = BuildTrieFromWitness(W({ops[0], ops[1], OperatorBranch{0x6}}), false, false);
    ASSERT_FALSE(aerr || berr);
    EXPECT_EQ(a->Hash(), b->Hash());
    // With only bit 16 set the branch has no children left: it takes nothing from the stack and
    // becomes a full node with every child null.
    auto [none, nerr] = BuildTrieFromWitness(W({OperatorBranch{0x10000}}), false, false);
    ASSERT_FALSE(nerr) << nerr.Message();
    auto* f = As<fullNode>(none->root.get());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(std::all_of(f->Children.begin(), f->Children.end(),
                            [](const NodePtr& c) { return c == nullptr; }));
  }
}

TEST(BuildTrieFromWitness, BareRootEntries) {
  const Hash h = SomeHash(9);
  auto [t, err] = BuildTrieFromWitness(W({OperatorHash{h}}), false, false);
  ASSERT_FALSE(err) << err.Message();
  // For a bare hash the builder hands over no node, and the hashNode made from the root hash must
  // stay in place.
  auto* root = As<hashNode>(t->root.get());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->hash, h);
  EXPECT_EQ(t->Hash(), h);

  // The hash of an empty root is EmptyRoot, for which the trie has a null root and no hashNode.
  auto [e, eerr] = BuildTrieFromWitness(W({OperatorEmptyRoot{}}), false, false);
  ASSERT_FALSE(eerr) << eerr.Message();
  EXPECT_EQ(e->root, nullptr);
  EXPECT_EQ(e->Hash(), EmptyRoot);
}

TEST(BuildTrieFromWitness, DamagedWitnessesGiveErrorsAndNoTrie) {
  const Bytes code = {1, 2, 3};
  // Traced example for the value-slot case: mask 0x1000c has low bits 0xc, two children, so the
  // branch takes two of the three leaves. The remaining leaf and the new branch are the 2 entries
  // reported.
  struct Case {
    std::string name;
    Ops ops;
    std::string want;  // the start of the error text
  } cases[] = {
      {"branch over too few entries", {Leaf(Key("10"), {1}), OperatorBranch{0x3}},
       "len(hb.nodeStask) 1 < digits 2"},
      {"branch on empty stacks", {OperatorBranch{0x1}}, "len(hb.nodeStask) 0 < digits 1"},
      {"extension on empty stacks", {OperatorExtension{{1, 2}}}, "extension"},
      {"extension over a leaf", {Leaf(Key("10"), {1}), OperatorExtension{{1}}},
       "wrong Val type for an extension: shortNode"},
      {"account leaf missing its code", {OperatorEmptyRoot{}, AccLeaf(Nibbles(Key("10")), true)},
       "accountLeaf"},
      {"account leaf on empty stacks", {AccLeaf(Nibbles(Key("10")), true)}, "accountLeaf"},
      {"code entry that is not code",
       {Leaf(Key("10"), {1}), OperatorEmptyRoot{}, AccLeaf(Nibbles(Key("20")), true)},
       "unexpected node type on the node stack, wanted codeNode, got"},
      {"two entries left", {Leaf(Key("10"), {1}), Leaf(Key("20"), {2})},
       "witness leaves 2 entries on the stack"},
      {"a value-slot child left behind",
       {Leaf(Key("10"), {1}), Leaf(Key("20"), {2}), Leaf(Key("30"), {3}),
        OperatorBranch{0x1000c}},
       "witness leaves 2 entries on the stack"},
      {"code and hash left", {OperatorCode{code}, OperatorHash{SomeHash(1)}},
       "witness leaves 2 entries on the stack"},
      {"code as a branch child", {Leaf(Key("10"), {1}), OperatorCode{code}, OperatorBranch{0x6}},
       "code entry in place of a trie node: branch"},
      {"code as a storage root",
       {OperatorHash{SomeHash(1)}, OperatorCode{code}, AccLeaf(Nibbles(Key("10")), true)},
       "code entry in place of a trie node: account storage"},
      {"code as the root", {OperatorCode{code}}, "code entry in place of a trie node: root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [t, err] = BuildTrieFromWitness(W(c.ops), false, false);
    ASSERT_TRUE(err);
    EXPECT_EQ(t, nullptr);
    // rfind with position 0 looks only at the start, so this is a prefix test; the tail of a
    // message may vary.
    EXPECT_EQ(err.Message().rfind(c.want, 0), 0u) << err.Message();
  }
}

// A malformed witness is refused with a text that names what was found, not
// a rendering of it: the error of a deep subtree standing where code belongs
// keeps the same length, and reading and rebuilding allocate in proportion
// to the input, however deep the subtree is.
TEST(BuildTrieFromWitness, ErrorsStayBoundedAsTheWitnessGrows) {
  // Measurements for one depth: serialised input bytes, length of the error text, and bytes
  // allocated by reading and rebuilding.
  struct Size {
    size_t depth, input, message, allocated;
  };
  std::vector<Size> sizes;
  for (size_t depth : {64, 256, 1024}) {
    // A leaf under depth levels of one-child branches and extensions, then
    // an account leaf that takes it as its code.
    const WitnessOperator leaf = Leaf(Key("10"), {1}), branch = OperatorBranch{0x2},
                          extension = OperatorExtension{{3}}, emptyRoot = OperatorEmptyRoot{},
                          account = AccLeaf(Nibbles(Key("20")), true);
    // Each level adds a branch and then an extension, in that order because an extension accepts
    // only a branch below it. A level is 5 bytes, 02 02 and 01 41 03, so the input grows linearly
    // with the depth.
    Ops ops{leaf};
    for (size_t i = 0; i < depth; ++i) {
      ops.push_back(branch);
      ops.push_back(extension);
    }
    // The empty root serves as the storage entry, which leaves the whole deep subtree in the place
    // where the account expects its code.
    ops.push_back(emptyRoot);
    ops.push_back(account);
    std::vector<uint8_t> bytes;
    common::io::VectorWriter out(bytes);
    ASSERT_FALSE(W(ops).WriteTo(out).second);
    // Declared outside the counted lambda because an ASSERT in there leaves only the lambda; an
    // empty message then fails the prefix check below.
    std::string message;
    const auto stats = testutil::CountAllocations([&] {
      common::io::SpanReader in(bytes);
      auto [w, rerr] = NewWitnessFromReader(in, false);
      ASSERT_FALSE(rerr) << rerr.Message();
      auto [t, err] = BuildTrieFromWitness(w, false, false);
      ASSERT_TRUE(err);
      EXPECT_EQ(t, nullptr);
      message = err.Message();
    });
    SCOPED_TRACE(depth);
    EXPECT_EQ(message.rfind("unexpected node type on the node stack, wanted codeNode, got ", 0), 0u)
        << message.substr(0, 200);
    sizes.push_back({depth, bytes.size(), message.size(), stats.bytes});
  }
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.depth);
    // Message lengths must be equal, not merely bounded: a text that rendered the subtree would
    // grow with the depth.
    EXPECT_EQ(s.message, sizes.front().message);
    // Bytes allocated per input byte stay within a constant of the smallest
    // case's.
    EXPECT_LE(s.allocated * sizes.front().input, 2 * sizes.front().allocated * s.input)
        << s.allocated << " bytes for " << s.input << " input bytes";
  }
}

TEST(BuildTrieFromWitness, TraceIsOneLineOfWords) {
  ::testing::internal::CaptureStdout();
  // The first account takes the hash as code and the empty root as storage, the second takes
  // nothing, and mask 0x6 joins the two accounts, so the sequence is valid to the end.
  auto [t, err] = BuildTrieFromWitness(
      W({OperatorHash{SomeHash(1)}, OperatorEmptyRoot{}, AccLeaf(Nibbles(Key("10")), true),
         AccLeaf(Nibbles(Key("20")), false), OperatorBranch{0x6}}),
      false, true);
  // The capture is closed before any assertion that could return early.
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(out,
            "HASH EMPTYROOT ACCOUNTLEAF(code=true storage=true) "
            "ACCOUNTLEAF(code=false storage=false) BRANCH \n");
}

TEST(BuildTrieFromWitness, SharesNoMemoryWithTheWitness) {
  std::unique_ptr<Trie> t;
  {
    // The witness lives only inside this block. The code is read after its destruction, so a trie
    // that merely pointed into the witness would read freed memory.
    Witness w = W({OperatorCode{Bytes(40, 0x5b)}, OperatorEmptyRoot{},
                   AccLeaf(Nibbles(Key("10")), true)});
    auto [built, err] = BuildTrieFromWitness(w, false, false);
    ASSERT_FALSE(err);
    // The trie has to be moved to the outer variable, as the structured binding ends with the
    // block.
    t = std::move(built);
  }
  auto [c, got] = t->GetAccountCode(Key("10"));
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(c.begin(), c.end()), Bytes(40, 0x5b));
}

// Round trips over random tries.

struct Entry {
  // The expected account record. Its Root is filled in only after the trie has been built, for
  // accounts with storage.
  Account rec;
  // Kept even when the trie is not given the bytes, so a test can tell an account whose code is
  // merely not loaded from one without code.
  Bytes code;
  bool codeLoaded = false;
  std::map<Bytes, Bytes, BytesLess> storage;  // slot key -> value
};

// A 32-byte key that often starts with 12 or 12 34. Purely random keys would rarely share more
// than a few nibbles, and the shared starts force deeper branches and extensions.
Bytes RandomKey(std::mt19937_64& rng) {
  static const Bytes prefixes[] = {{}, {0x12}, {0x12, 0x34}};
  Bytes k = prefixes[rng() % 3];
  while (k.size() < 32) k.push_back(static_cast<uint8_t>(rng()));
  return k;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A random trie together with the plain maps it was built from, which serve as the expected
// answers after a round trip.
struct RandomState {
  std::map<Bytes, Entry, BytesLess> accounts;
  Trie t{Hash()};
  Hash root;

  RandomState(std::mt19937_64& rng, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      Entry e;
      const int kind = rng() % 3;  // plain, contract, contract with storage
      if (kind > 0) e.code = Bytes(1 + rng() % 60, static_cast<uint8_t>(rng()));
      e.rec = Acc(rng() % 50, e.code);
      e.rec.Balance = common::math::BigInt(static_cast<int64_t>(rng() % 1000000));
      e.rec.Incarnation = kind > 0 ? 1 : 0;
      e.codeLoaded = kind > 0 && rng() % 2;
      // One in eight plain accounts also gets storage, so storage without code occurs too.
      if (kind == 2 || (kind == 0 && rng() % 8 == 0)) {
        // One to five slots. The first byte of each value is made odd, so no value is empty or
        // starts with a zero byte.
        for (size_t s = 1 + rng() % 5; s > 0; --s)
          e.storage[RandomKey(rng)] = {static_cast<uint8_t>(rng() | 1), static_cast<uint8_t>(rng())};
      }
      // A repeated key would replace the earlier entry here, and the trie is filled from the
      // finished map, so the two agree in either case.
      accounts[RandomKey(rng)] = e;
    }
    for (const auto& [key, e] : accounts) {
      // The account goes in before its code and its slots, which are stored beneath it.
      t.UpdateAccount(key, e.rec);
      if (e.codeLoaded) {
        EXPECT_FALSE(t.UpdateAccountCode(key, e.code));
      }
      // A slot is addressed by 64 bytes, the account key followed by the slot key.
      for (const auto& [slot, v] : e.storage) t.Update(Cat(key, slot), v);
    }
    // Storage roots are read only when every slot is in place; a root taken earlier would describe
    // an unfinished storage trie.
    for (auto& [key, e] : accounts) {
      if (!e.storage.empty()) e.rec.Root = t.DeepHash(key).second;
    }
    // Remembered before anything is unloaded, as the hash that all later forms of the trie must
    // keep.
    root = t.Hash();
  }

  // Replaces some storage tries and some branches by their hashes.
  void Unload(std::mt19937_64& rng) {
    for (const auto& [key, e] : accounts) {
      Bytes hex = Nibbles(key);
      // The account's path without its terminator addresses the storage below the account; about
      // one storage trie in four is replaced.
      if (!e.storage.empty() && rng() % 4 == 0) t.EvictNode(Bytes(hex.begin(), hex.end() - 1));
      // A path of one to three nibbles lies near the root, so this may drop many accounts at once.
      // Choose therefore asks the trie what can still be read.
      if (rng() % 16 == 0) t.EvictNode(Bytes(hex.begin(), hex.begin() + 1 + rng() % 3));
    }
    // Replacing a node by its hash must not alter the root. A failure here returns only from
    // Unload, not from the calling test.
    ASSERT_EQ(t.Hash(), root);
  }
};

// The paths of the branches of a loaded trie (storage paths continue their
// account's path without its terminator).
void BranchPaths(const node* n, Bytes& path, std::vector<Bytes>& out) {
  if (n == nullptr) return;
  // The length on entry. A short node appends several nibbles, and the resize at the end removes
  // them, so each call returns the path as it got it.
  size_t at = path.size();
  if (auto* s = As<shortNode>(n)) {
    for (uint8_t x : s->Key) {
      // The terminator is left out, so a storage path continues directly after its account's
      // nibbles, just as the 64-byte slot keys do in nibble form.
      if (x != 16) path.push_back(x);
    }
    BranchPaths(s->Val.get(), path, out);
  } else if (auto* f = As<fullNode>(n)) {
    // The branch is recorded by the path that leads to it, before any child index is added; a
    // branch at the root has the empty path.
    out.push_back(path);
    // All 17 children are visited, the value slot at index 16 included.
    for (uint8_t i = 0; i < 17; ++i) {
      path.push_back(i);
      BranchPaths(f->Children[i].get(), path, out);
      path.pop_back();
    }
  } else if (auto* d = As<duoNode>(n)) {
    out.push_back(path);
    auto [i1, i2] = d->childrenIdx();
    path.push_back(i1);
    BranchPaths(d->child1.get(), path, out);
    // The nested call has restored the path length, so the last element is still the first child's
    // index and can be overwritten.
    path.back() = i2;
    BranchPaths(d->child2.get(), path, out);
    path.pop_back();
  } else if (auto* a = As<accountNode>(n)) {
    // Only the storage is followed below an account. Hash nodes and values match none of the cases
    // and end the descent.
    BranchPaths(a->storage.get(), path, out);
  }
  path.resize(at);
}

// Rebuilds from the witness that was read back, not from w, so anything the bytes fail to carry is
// missing from the result. Failures are only recorded here and the trie may be null, so callers
// check it before use.
std::unique_ptr<Trie> RoundTrip(const Witness& w) {
  Bytes bytes;
  common::io::VectorWriter writer(bytes);
  EXPECT_FALSE(w.WriteTo(writer).second);
  common::io::SpanReader r(bytes);
  auto [back, rerr] = NewWitnessFromReader(r, false);
  EXPECT_FALSE(rerr) << rerr.Message();
  auto [t, err] = BuildTrieFromWitness(back, false, false);
  EXPECT_FALSE(err) << err.Message();
  // The move must be written out: a structured binding is not moved implicitly on return, and a
  // unique_ptr cannot be copied.
  return std::move(t);
}

// Slots are chosen only for accounts that are chosen too, so the account of each slot is also in
// the list.
struct Chosen {
  std::vector<Bytes> accounts;  // keys
  std::vector<Bytes> slots;     // 64-byte keys
};

// A random subset of the keys the trie holds in memory.
Chosen Choose(std::mt19937_64& rng, RandomState& s, int percent) {
  Chosen c;
  for (const auto& [key, e] : s.accounts) {
    // Accounts that an unload has hidden are passed over, because a witness cannot be extracted
    // for what the trie does not hold. At 0 percent nothing is chosen, which is a valid case.
    if (static_cast<int>(rng() % 100) >= percent || !s.t.GetAccount(key).second) continue;
    c.accounts.push_back(key);
    for (const auto& [slot, v] : e.storage) {
      Bytes k = Cat(key, slot);
      // The account may be in memory while its storage is only a hash, so each slot is tested on
      // its own.
      if (rng() % 2 && s.t.Get(k).second) c.slots.push_back(k);
    }
  }
  return c;
}

// True when a key continues beyond the prefix. The size test comes first because std::equal would
// otherwise run past a shorter key. The empty prefix matches any nonempty key, and with no keys
// the answer is false.
bool SomeKeyBeginsWith(const std::vector<Bytes>& hexes, const Bytes& prefix) {
  return std::any_of(hexes.begin(), hexes.end(), [&](const Bytes& h) {
    return h.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), h.begin());
  });
}

TEST(WitnessTrieRandom, ExtractWriteReadRebuild) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    RandomState s(rng, 20 + rng() % 300);
    {
      SCOPED_TRACE("without a resolve set");
      // Without a resolve set nothing is pruned for lack of a touched key; this pass runs while
      // all of the trie's branches are still loaded.
      std::unique_ptr<Trie> t = RoundTrip(s.t.ExtractWitness(1, false, nullptr).first);
      EXPECT_EQ(t->Hash(), s.root);
    }
    s.Unload(rng);
    Chosen c = Choose(rng, s, static_cast<int>(rng() % 60));
    ResolveSet rs = NewResolveSet(0);
    // The nibble forms of all keys put into the resolve set, kept for the check of the branches at
    // the end.
    std::vector<Bytes> hexes;
    for (const Bytes& k : c.accounts) {
      rs.AddKey(k);
      hexes.push_back(Nibbles(k));
      const Entry& e = s.accounts[k];
      // Code is requested for about half of the accounts that have it loaded, so both outcomes,
      // bytes and bare hash, are exercised.
      if (e.codeLoaded && rng() % 2) rs.AddCodeTouch(k);
    }
    for (const Bytes& k : c.slots) {
      rs.AddKey(k);
      hexes.push_back(Nibbles(k));
    }
    auto [w, err] = s.t.ExtractWitness(1, false, &rs);
    ASSERT_FALSE(err) << err.Message();
    std::unique_ptr<Trie> t = RoundTrip(w);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Hash(), s.root);
    for (const Bytes& k : c.accounts) {
      const Entry& e = s.accounts[k];
      auto [acc, got] = t->GetAccount(k);
      ASSERT_TRUE(got && acc);
      EXPECT_EQ(acc->Nonce, e.rec.Nonce);
      EXPECT_EQ(acc->Balance, e.rec.Balance);
      EXPECT_EQ(acc->CodeHash, e.rec.CodeHash);
      EXPECT_EQ(acc->Root, e.rec.Root);
      auto [code, gotCode] = t->GetAccountCode(k);
      // Code bytes are expected only when they were loaded and touched. Any other account with
      // code must report them as not available, while its CodeHash, checked above, is still right.
      if (e.codeLoaded && rs.IsCodeTouched(Nibbles(k))) {
        ASSERT_TRUE(gotCode);
        EXPECT_EQ(Bytes(code.begin(), code.end()), e.code);
      } else if (!e.code.empty()) {
        EXPECT_FALSE(gotCode);
      }
    }
    for (const Bytes& k : c.slots) {
      auto [v, got] = t->Get(k);
      ASSERT_TRUE(got);
      // The 64-byte key is split again at byte 32 into the account key and the slot key.
      EXPECT_EQ(Bytes(v.begin(), v.end()),
                s.accounts[Bytes(k.begin(), k.begin() + 32)].storage[Bytes(k.begin() + 32, k.end())]);
    }
    // Every branch that came out whole lies on a touched path; the others
    // came as hash operators.
    std::vector<Bytes> branches;
    Bytes path;
    BranchPaths(t->root.get(), path, branches);
    for (const Bytes& b : branches) {
      // With no keys chosen this demands that the rebuilt trie has no branch at all, only the hash
      // of its root.
      EXPECT_TRUE(SomeKeyBeginsWith(hexes, b)) << "branch at " << common::Bytes2Hex(b);
    }
  }
}

TEST(WitnessTrieRandom, PrefixWitnessRebuildsTheBranch) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    RandomState s(rng, 20 + rng() % 200);
    s.Unload(rng);
    // Collected after unloading, so the chosen prefix leads to a branch that is really in memory;
    // it may lie inside an account's storage.
    std::vector<Bytes> branches;
    Bytes path;
    BranchPaths(s.t.root.get(), path, branches);
    // Also guards the remainder below, which would divide by zero for an empty list.
    ASSERT_FALSE(branches.empty());
    const Bytes prefix = branches[rng() % branches.size()];
    node* at = s.t.getNode(prefix, false).n;
    ASSERT_NE(at, nullptr);
    Hash want;
    // The reference by which a parent would name this branch is the hash the partial trie must
    // have as its root.
    want.SetBytes(at->reference());

    Chosen c = Choose(rng, s, 50);
    ResolveSet rs = NewResolveSet(0);
    // Counts the chosen keys below the prefix, for the failure message only.
    size_t under = 0;
    for (const auto* keys : {&c.accounts, &c.slots}) {
      for (const Bytes& k : *keys) {
        Bytes hex = Nibbles(k);
        // Keys beside the prefix, or ending at it, have nothing below this branch. As before, the
        // length is tested ahead of the comparison.
        if (hex.size() <= prefix.size() || !std::equal(prefix.begin(), prefix.end(), hex.begin()))
          continue;
        // The resolve set is relative to the prefix: for prefix {1, 2} the key {1, 2, 3, ...} is
        // added as {3, ...}.
        rs.AddHex(Bytes(hex.begin() + static_cast<long>(prefix.size()), hex.end()));
        ++under;
      }
    }
    auto [w, err] = s.t.ExtractWitnessForPrefix(prefix, 1, false, &rs);
    ASSERT_FALSE(err) << err.Message();
    std::unique_ptr<Trie> t = RoundTrip(w);
    ASSERT_NE(t, nullptr);
    // Must hold with no keys below as well, when the branch may come back as a bare hash.
    EXPECT_EQ(t->Hash(), want) << "prefix " << common::Bytes2Hex(prefix) << ", " << under
                               << " keys below";
  }
}

}  // namespace
}  // namespace state::trie

namespace state::trie {
namespace {

// The worked example of docs/witness-format.md: its bytes, their reading
// back, and the root the rebuilt trie hashes to.
TEST(WitnessFormatPage, WorkedExample) {
  OperatorLeafAccount account;
  // One nibble and the terminator, packed as 03 a0: an odd count with a terminator, and the nibble
  // in the upper half of the second byte.
  account.Key = {0xa, 16};
  account.Nonce = 1;
  account.Balance = common::math::BigInt(256);
  account.HasCode = account.HasStorage = true;
  OperatorHash pruned;
  pruned.Hash = common::HexToHash("0x2222222222222222222222222222222222222222222222222222222222222222");
  // The account takes the code and the empty root, which leaves account and pruned hash for the
  // branch. Its mask is 2 + 256 = 258, written as 19 01 02, and its two bits match the two
  // entries.
  Witness w = W({OperatorCode{{0x60, 0x00}}, OperatorEmptyRoot{}, account, pruned,
                 OperatorBranch{(1u << 1) | (1u << 8)}});
  Bytes bytes;
  common::io::VectorWriter out(bytes);
  ASSERT_FALSE(w.WriteTo(out).second);
  // In the account's bytes, 0f sets all four flags, 01 is the nonce and 42 01 00 the balance 256;
  // the 03 that follows is already the opcode of the hash.
  EXPECT_EQ(common::Bytes2Hex(bytes),
            "01"
            "0442600006"
            "054203a00f0142010003"
            "2222222222222222222222222222222222222222222222222222222222222222"
            "02190102");
  common::io::SpanReader in(bytes);
  auto [back, err] = NewWitnessFromReader(in, false);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back, w);
  auto [t, terr] = BuildTrieFromWitness(back, false, false);
  ASSERT_FALSE(terr) << terr.Message();
  // A fixed root catches a change in node encoding or hashing that the round trips, which compare
  // the code with itself, would let through.
  EXPECT_EQ(t->Hash().Hex(), "0xce08601f825b85c206a2cca998cf924c5a1fe53c8e20e84d180b78a2c8fd7640");
}

}  // namespace
}  // namespace state::trie
