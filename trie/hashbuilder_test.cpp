// The hash builder's encodings, account leaves and errors, and the
// operations the structural generator emits for small key sets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/bytes.h"
#include "crypto/keccak/keccak.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/gen_struct_step.h"
#include "trie/hashbuilder.h"
#include "trie/test_keys.h"
#include "trie/trie.h"

namespace state::trie {
namespace {

using namespace testkeys;
using rlphacks::RlpSerializableBytes;

// Runs the builder's operations by hand and checks the bytes left on its two parallel stacks,
// hashStack for references and nodeStack for nodes. Expected results are encodings written out
// byte by byte, or the root that Trie computes over the same keys. The second half turns the view
// round: Recorder stands in as the receiver, so GenStructStep's choices show up as text without
// building nodes. There the groups vector is the state passed from one key's call to the next, so
// calls must follow key order.
const Bytes kOne{0x01};

// Copies the first len bytes of the last fixed-width hashStack entry. The stack must hold at least
// one entry and len may not exceed hashStackStride; an embedded reference fills only part of its
// slot, so the caller has to give its length.
Bytes Top(HashBuilder& hb, size_t len) {
  auto at = hb.hashStack.end() - static_cast<long>(hashStackStride);
  return Bytes(at, at + static_cast<long>(len));
}

// Drops the entry's first byte, the 0xA0 that marks a 32-byte string, and keeps the hash behind
// it. This makes sense only for a hashed entry. The temporary from Top lives until the end of the
// statement, so the span stays valid during SetBytes.
Hash TopHash(HashBuilder& hb) {
  Hash h;
  h.SetBytes(std::span<const uint8_t>(Top(hb, hashStackStride)).subspan(1));
  return h;
}

Hash HashOf(const Bytes& b) { return Hash(crypto::keccak::Keccak256(b)); }

TEST(HashBuilder, CompactKeysOfShortLeaves) {
  // A one-byte compact key is written bare; longer ones behind 0x80 + length.
  struct Case {
    Bytes key;
    // The whole leaf as a list. For {1, 2, 16} the terminator gives flag 0x20 and the even nibble
    // count leaves that byte alone, so the compact key is 20 12, written 82 20 12; with the value
    // 01 the payload is 4 bytes, hence 0xC4. With an odd count the first nibble joins the flag
    // byte: {5, 16} becomes 0x35.
    Bytes entry;
  } cases[] = {
      {{16}, {0xC2, 0x20, 0x01}},
      {{5, 16}, {0xC2, 0x35, 0x01}},
      {{1, 2, 16}, {0xC4, 0x82, 0x20, 0x12, 0x01}},
      {{1, 2, 3, 16}, {0xC4, 0x82, 0x31, 0x23, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(common::Bytes2Hex(c.key));
    HashBuilder hb;
    ASSERT_FALSE(hb.leafHash(static_cast<int>(c.key.size()), c.key, RlpSerializableBytes(kOne)));
    EXPECT_EQ(Top(hb, c.entry.size()), c.entry);
    // The full variant caches the same embedded reference.
    ASSERT_FALSE(hb.leaf(static_cast<int>(c.key.size()), c.key, RlpSerializableBytes(kOne)));
    // The leafHash entry is still on the stack underneath, so back() is what picks out the entry
    // that leaf has just pushed.
    auto* s = As<shortNode>(hb.nodeStack.back().get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Bytes(s->reference().begin(), s->reference().end()), c.entry);
    EXPECT_EQ(s->Key, c.key);
  }
}

TEST(HashBuilder, EmbeddedLeavesInAShortBranchThatIsStillHashed) {
  HashBuilder hb;
  // The first nibble is the branch slot and the length of 2 passed below covers the rest, {0, 16}.
  // That is one nibble plus the terminator, compact key 0x30, so both leaves encode as C2 30 01.
  const Bytes k0{0, 0, 16}, k1{1, 0, 16};
  ASSERT_FALSE(hb.leaf(2, k0, RlpSerializableBytes(kOne)));
  ASSERT_FALSE(hb.leafHash(2, k1, RlpSerializableBytes(kOne)));
  ASSERT_FALSE(hb.branch(0b11));
  // 22 bytes: the two 3-byte leaves in slots 0 and 1, 15 empty slots.
  Bytes enc(22, 0x80);
  // 0xD5 is 0xC0 plus the 21 payload bytes: 6 for the leaves and 15 for the empty slots, which
  // keep the 0x80 fill.
  const uint8_t head[] = {0xD5, 0xC2, 0x30, 0x01, 0xC2, 0x30, 0x01};
  std::copy(std::begin(head), std::end(head), enc.begin());
  ASSERT_EQ(hb.hashStack.size(), hashStackStride);
  // At 22 bytes this encoding would be short enough to embed, yet the entry carries the 0xA0
  // prefix of a hash.
  EXPECT_EQ(hb.hashStack[0], 0xA0);
  EXPECT_EQ(hb.rootHash(), HashOf(enc));

  auto [root, err] = hb.root();
  ASSERT_FALSE(err);
  auto* f = As<fullNode>(root.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ref.len, 32);
  EXPECT_NE(As<shortNode>(f->Children[0].get()), nullptr);
  // The hash-only leaf left only its reference: the branch names it by the
  // bytes after the entry's first.
  EXPECT_NE(As<hashNode>(f->Children[1].get()), nullptr);

  // The trie's root over the same keys, forced to a hash, agrees.
  Trie t{Hash()};
  // The bytes 0x00 and 0x10 split into nibbles 0 0 and 1 0, the same paths as k0 and k1.
  t.Update(Bytes{0x00}, kOne);
  t.Update(Bytes{0x10}, kOne);
  EXPECT_EQ(t.Hash(), HashOf(enc));
}

// Builds one account twice, through Trie and through the builder, and compares both the hash and
// the decoded fields. The rows differ in which of code hash and storage root are waiting on the
// stack, which the field set must announce.
TEST(HashBuilder, AccountFieldSets) {
  const Bytes key = keybytesToHex(Key("42"));
  const int len = static_cast<int>(key.size());
  const Hash code = HashOf({0x60}), storage = HashOf({0x61});
  struct Case {
    const char* name;
    uint32_t fieldSet;
    uint64_t storageSize;
    bool pushCode, pushRoot;
    size_t left;  // entries after the leaf, one of them the leaf
  } cases[] = {
      {"not a contract", AccountFieldSetNotContract, 0, false, false, 2},
      {"contract", AccountFieldSetContract, 0, true, true, 2},
      {"code only", AccountFieldSetNotContract | AccountFieldCodeHashOnly, 0, true, false, 2},
      {"storage only", AccountFieldSetNotContract | AccountFieldRootOnly, 0, false, true, 2},
      {"size 0 carried", AccountFieldSetContractWithSize, 0, true, true, 2},
      {"size 7", AccountFieldSetContract, 7, true, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account a = Acc(3);
    a.Balance = 1000;
    if (c.pushCode) a.CodeHash = code;
    if (c.pushRoot) a.Root = storage;
    // A size counts as present if the field set says so or if it is non-zero; the first condition
    // is what lets a size of 0 be carried.
    a.HasStorageSize = (c.fieldSet & AccountFieldSSizeOnly) || c.storageSize > 0;
    a.StorageSize = c.storageSize;
    Trie t{Hash()};
    t.UpdateAccount(Key("42"), a);

    HashBuilder hb;
    // An unrelated entry below shows that nothing more is consumed.
    ASSERT_FALSE(hb.emptyRoot());
    // Order matters: the code entry goes in first and the storage root on top of it. A row that
    // lacks one pushes nothing in its place.
    if (c.pushCode) {
      ASSERT_FALSE(hb.hash(code));
    }
    if (c.pushRoot) {
      ASSERT_FALSE(hb.hash(storage));
    }
    ASSERT_FALSE(hb.accountLeaf(len, key, c.storageSize, a.Balance, 3, 0, c.fieldSet));
    ASSERT_EQ(hb.nodeStack.size(), c.left);
    EXPECT_EQ(TopHash(hb), t.Hash());
    auto* s = As<shortNode>(hb.nodeStack.back().get());
    ASSERT_NE(s, nullptr);
    auto* an = As<accountNode>(s->Val.get());
    ASSERT_NE(an, nullptr);
    EXPECT_TRUE(an->Equals(a));
    // A root pushed as a bare hash still gives the account a storage node, whereas a bare code
    // hash gives no code node and leaves the size unknown.
    EXPECT_EQ(an->storage != nullptr, c.pushRoot);
    EXPECT_EQ(an->code, nullptr);
    EXPECT_EQ(an->codeSize, codeSizeUncached);
  }
}

TEST(HashBuilder, AccountEncodingLongerThanItsScratch) {
  // A 100-byte balance makes a 170-byte account encoding.
  Account a = Acc(1);
  a.Balance = BigInt::FromBytes(Bytes(100, 0xEE));
  Trie t{Hash()};
  t.UpdateAccount(Key("42"), a);
  const Bytes key = keybytesToHex(Key("42"));
  HashBuilder hb;
  ASSERT_FALSE(hb.accountLeafHash(static_cast<int>(key.size()), key, 0, a.Balance, 1, 0,
                                  AccountFieldSetNotContract));
  EXPECT_EQ(hb.rootHash(), t.Hash());
}

TEST(HashBuilder, AccountLeafTakesCodeAndStorageNodes) {
  const Bytes key{1, 16};
  const Bytes code{0x60, 0x00};
  HashBuilder hb;
  ASSERT_FALSE(hb.code(code));
  // The 40-byte value pushes the leaf's encoding past 31 bytes, so its reference is a hash and not
  // an embedded encoding.
  ASSERT_FALSE(hb.leaf(2, Bytes{3, 16}, RlpSerializableBytes(Bytes(40, 7))));  // storage trie
  ASSERT_FALSE(hb.accountLeaf(2, key, 0, 0, 1, 0, AccountFieldSetContract));
  ASSERT_EQ(hb.nodeStack.size(), 1u);
  auto* an = As<accountNode>(As<shortNode>(hb.nodeStack[0].get())->Val.get());
  ASSERT_NE(an->code, nullptr);
  EXPECT_EQ(an->code->code, code);
  EXPECT_EQ(an->codeSize, 2);
  EXPECT_EQ(an->CodeHash, HashOf(code));
  EXPECT_NE(As<shortNode>(an->storage.get()), nullptr);
  EXPECT_TRUE(an->rootCorrect);

  // An empty root is consumed but gives no storage sub-trie.
  hb.Reset();
  ASSERT_FALSE(hb.emptyRoot());
  ASSERT_FALSE(hb.accountLeaf(2, key, 0, 0, 1, 0, AccountFieldSetNotContract | AccountFieldRootOnly));
  ASSERT_EQ(hb.nodeStack.size(), 1u);
  an = As<accountNode>(As<shortNode>(hb.nodeStack[0].get())->Val.get());
  EXPECT_EQ(an->storage, nullptr);
  EXPECT_EQ(an->Root, EmptyRoot);

  // A code entry that holds another node: an error naming its kind and hash
  // (the bottom entry's), the stacks untouched.
  hb.Reset();
  ASSERT_FALSE(hb.leaf(2, Bytes{3, 16}, RlpSerializableBytes(Bytes(40, 7))));
  // Read while the leaf is the only entry, so this is surely the leaf's own hash.
  const Hash leafHash = hb.rootHash();
  // Fills the storage position on top, which puts the leaf where the code entry is expected.
  ASSERT_FALSE(hb.emptyRoot());
  Error err = hb.accountLeaf(2, key, 0, 0, 1, 0, AccountFieldSetContract);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), fmt::format("unexpected node type on the node stack, wanted codeNode, "
                                       "got shortNode {:x}",
                                       leafHash));
  EXPECT_EQ(hb.nodeStack.size(), 2u);
  EXPECT_NE(hb.nodeStack[0], nullptr);
}

TEST(HashBuilder, Extensions) {
  const Bytes ext{1, 2, 3};
  // The encoding of an extension over a hash, by hand: [0x11 0x23, hash].
  const Hash child = HashOf({0x01});
  // 0xE4 is 0xC0 plus 36 payload bytes: 3 for the key item and 33 for the hash item. The key has
  // no terminator and three nibbles, so its flag byte is 0x10 joined with the first nibble, 0x11,
  // followed by 0x23.
  Bytes enc{0xE4, 0x82, 0x11, 0x23, 0xA0};
  enc.insert(enc.end(), child.begin(), child.end());

  HashBuilder hb;
  ASSERT_FALSE(hb.hash(child));
  ASSERT_FALSE(hb.extension(ext));
  EXPECT_EQ(hb.rootHash(), HashOf(enc));
  auto* s = As<shortNode>(hb.nodeStack.back().get());
  ASSERT_NE(s, nullptr);
  auto* h = As<hashNode>(s->Val.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->hash, child);
  // The node's cached reference is the bare 32 bytes; the 0xA0 prefix belongs to the hashStack
  // entry only.
  EXPECT_EQ(Bytes(s->reference().begin(), s->reference().end()), HashOf(enc).Bytes());

  hb.Reset();
  ASSERT_FALSE(hb.hash(child));
  ASSERT_FALSE(hb.extensionHash(ext));
  EXPECT_EQ(hb.rootHash(), HashOf(enc));
  // A hash-only operation still pushes a null node, which keeps the two stacks at the same number
  // of entries.
  EXPECT_EQ(hb.nodeStack.back(), nullptr);

  // Over a fullNode only the full variant may run; the hash is written first.
  hb.Reset();
  ASSERT_FALSE(hb.hash(child));
  ASSERT_FALSE(hb.branch(0b1));
  const Hash branch = hb.rootHash();
  Error err = hb.extensionHash(ext);
  EXPECT_EQ(err.Message(), "extensionHash cannot be emitted when a node is on top of the stack");
  // The failed call has already replaced the branch's hash, so the builder can't simply carry on
  // after this error.
  EXPECT_NE(hb.rootHash(), branch);

  // Over a leaf node neither runs.
  hb.Reset();
  ASSERT_FALSE(hb.leaf(1, Bytes{16}, RlpSerializableBytes(kOne)));
  EXPECT_EQ(hb.extension(ext).Message(), "wrong Val type for an extension: shortNode");
}

// Runs each operation on a new, empty builder, so both stacks must still be empty after the error.
// The needed counts follow from the arguments: 0b101 has two bits, so branchHash wants 2 entries
// of 33 bytes, 66 in all. The length rows fail for another reason: -1 is negative, and 3 exceeds a
// two-element key.
TEST(HashBuilder, TooFewEntriesAreErrors) {
  struct Case {
    const char* want;
    std::function<Error(HashBuilder&)> op;
  } cases[] = {
      {"extension: 0 entries on the stack, 1 needed",
       [](HashBuilder& hb) { return hb.extension(Bytes{1}); }},
      {"extensionHash: 0 entries on the stack, 1 needed",
       [](HashBuilder& hb) { return hb.extensionHash(Bytes{1}); }},
      {"len(hb.nodeStask) 0 < digits 2", [](HashBuilder& hb) { return hb.branch(0b101); }},
      {"len(hb.hashStack) 0 < hashStackStride*digits 66",
       [](HashBuilder& hb) { return hb.branchHash(0b101); }},
      {"accountLeaf: 0 entries on the stack, 2 needed",
       [](HashBuilder& hb) { return hb.accountLeaf(1, Bytes{16}, 0, 0, 0, 0, 15); }},
      {"accountLeafHash: 0 entries on the stack, 1 needed",
       [](HashBuilder& hb) { return hb.accountLeafHash(1, Bytes{16}, 0, 0, 0, 0, 4); }},
      {"root: 0 entries on the stack, 1 needed", [](HashBuilder& hb) { return hb.root().second; }},
      {"no root in the tree", [](HashBuilder& hb) { return hb.RootHash().second; }},
      {"length -1",
       [](HashBuilder& hb) { return hb.leafHash(-1, Bytes{16}, RlpSerializableBytes(kOne)); }},
      {"length 3",
       [](HashBuilder& hb) { return hb.leaf(3, Bytes{1, 16}, RlpSerializableBytes(kOne)); }},
  };
  for (const auto& c : cases) {
    HashBuilder hb;
    EXPECT_EQ(c.op(hb).Message(), c.want);
    EXPECT_TRUE(hb.hashStack.empty());
    EXPECT_TRUE(hb.nodeStack.empty());
  }
  HashBuilder hb;
  // With nothing built, the hash half of the pair is zero, so a caller has to look at the error to
  // tell.
  EXPECT_EQ(hb.RootHash().first, Hash());
  // A branch with no children keeps both stacks in step.
  ASSERT_FALSE(hb.branchHash(0));
  EXPECT_EQ(hb.nodeStack.size(), 1u);
  EXPECT_EQ(hb.hashStack.size(), hashStackStride);
}

TEST(HashBuilder, EmbeddedRootIsHashed) {
  // A trie of one short leaf: its root is the hash of the leaf's encoding.
  HashBuilder hb;
  // The leaf's entry is its 3-byte encoding, embedded; RootHash must hash those bytes, since a
  // root is named by a hash at any size.
  ASSERT_FALSE(hb.leafHash(2, Bytes{5, 16}, RlpSerializableBytes(kOne)));
  EXPECT_EQ(hb.RootHash().first, HashOf({0xC2, 0x35, 0x01}));
  Trie t{Hash()};
  t.Update(Bytes{0x05}, kOne);  // nibbles 0 5: the compact key 0x20 0x05
  hb.Reset();
  ASSERT_FALSE(hb.leafHash(3, Bytes{0, 5, 16}, RlpSerializableBytes(kOne)));
  EXPECT_EQ(hb.RootHash().first, t.Hash());
}

// Every operation as a line of text.
class Recorder final : public structInfoReceiver {
 public:
  std::vector<std::string> ops;

  Error accountLeaf(int length, std::span<const uint8_t>, uint64_t, const BigInt&, uint64_t,
                    uint64_t, uint32_t) override {
    return Add(fmt::format("accountLeaf {}", length));
  }
  Error accountLeafHash(int length, std::span<const uint8_t>, uint64_t, const BigInt&, uint64_t,
                        uint64_t, uint32_t) override {
    return Add(fmt::format("accountLeafHash {}", length));
  }
  // Printed in binary without leading zeros, lowest slot rightmost: "branch 1100" has children in
  // slots 2 and 3.
  Error branch(uint16_t set) override { return Add(fmt::format("branch {:b}", set)); }
  Error branchHash(uint16_t set) override { return Add(fmt::format("branchHash {:b}", set)); }
  // Bytes2Hex prints two digits per nibble, so the key {2, 3} reads "0203".
  Error extension(std::span<const uint8_t> key) override {
    return Add("extension " + common::Bytes2Hex(key));
  }
  Error extensionHash(std::span<const uint8_t> key) override {
    return Add("extensionHash " + common::Bytes2Hex(key));
  }
  Error hash(const common::Hash&) override { return Add("hash"); }
  Error leaf(int length, std::span<const uint8_t>, const rlphacks::RlpSerializable&) override {
    return Add(fmt::format("leaf {}", length));
  }
  Error leafHash(int length, std::span<const uint8_t>, const rlphacks::RlpSerializable&) override {
    return Add(fmt::format("leafHash {}", length));
  }
  // Empties the list as it returns it, so each check sees only the operations of the latest call.
  std::vector<std::string> Take() { return std::exchange(ops, {}); }

 private:
  // Returns an empty Error, which means success, so the generator goes on to its next operation.
  Error Add(std::string s) {
    ops.push_back(std::move(s));
    return Error();
  }
};

// Chooses between the variants: with kNever the steps below expect leaf, branch and extension,
// with kAlways their Hash forms.
const HashOnlyFunc kNever = [](std::span<const uint8_t>) { return false; };
const HashOnlyFunc kAlways = [](std::span<const uint8_t>) { return true; };

using Ops = std::vector<std::string>;

// Leaf lengths count the terminator, and a branch takes the nibble at its depth. Keys 0 1 2 and 0
// 1 3 part at depth 2, so each leaf keeps only the terminator, "leaf 1". The first call leaves bit
// 2 set in groups[2], the second adds bit 3 and closes "branch 1100", and the shared nibbles 0 1
// become the extension above it.
TEST(GenStructStep, Steps) {
  RlpSerializableBytes v(kOne);
  GenStructStepLeafData leaf;
  leaf.Value = &v;
  GenStructStepHashData hashItem;
  struct Call {
    // An empty succ marks the last key, so every branch still open gets closed and groups ends up
    // empty.
    Bytes curr, succ;
    const GenStructStepData* data;
    Ops ops;
    // The expected state after the call: one bit set per depth, with a bit for each child nibble
    // seen so far in a branch still open.
    std::vector<uint16_t> groups;
  };
  struct Case {
    const char* name;
    const HashOnlyFunc* hashOnly;
    std::vector<Call> calls;
  } cases[] = {
      {"one key carries its whole key", &kNever, {{{1, 2, 16}, {}, &leaf, {"leaf 3"}, {}}}},
      {"two keys under an extension",
       &kNever,
       {{{0, 1, 2, 16}, {0, 1, 3, 16}, &leaf, {"leaf 1"}, {0, 0, 0b100}},
        {{0, 1, 3, 16}, {}, &leaf, {"leaf 1", "branch 1100", "extension 0001"}, {}}}},
      {"hash only",
       &kAlways,
       {{{0, 1, 2, 16}, {0, 1, 3, 16}, &leaf, {"leafHash 1"}, {0, 0, 0b100}},
        {{0, 1, 3, 16}, {}, &leaf, {"leafHash 1", "branchHash 1100", "extensionHash 0001"}, {}}}},
      {"a hash item below its attachment digit gets an extension",
       &kNever,
       {{{1, 2, 3}, {5, 16}, &hashItem, {"hash", "extension 0203"}, {0b10}},
        {{5, 16}, {}, &leaf, {"leaf 1", "branch 100010"}, {}}}},
      {"a branch at depth 3 closes into the open one at depth 1",
       &kNever,
       {{{1, 0, 0, 16}, {1, 2, 3, 4, 16}, &leaf, {"leaf 2"}, {0, 0b1}},
        {{1, 2, 3, 4, 16}, {1, 2, 3, 5, 16}, &leaf, {"leaf 1"}, {0, 0b1, 0, 0b10000}},
        {{1, 2, 3, 5, 16},
         {2, 0, 0, 16},
         &leaf,
         {"leaf 1", "branch 110000", "extension 03", "branch 101"},
         {0b10}},
        // Closed at depth 0: no extension.
        {{2, 0, 0, 16}, {}, &leaf, {"leaf 3", "branch 110"}, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    std::vector<uint16_t> groups;
    for (const auto& call : c.calls) {
      // groups is passed by reference and outlives the inner loop's calls, so a wrong value here
      // would also spoil the later steps of the same case.
      ASSERT_FALSE(GenStructStep(*c.hashOnly, call.curr, call.succ, r, *call.data, groups, false));
      EXPECT_EQ(r.Take(), call.ops);
      EXPECT_EQ(groups, call.groups);
    }
  }
}

TEST(GenStructStep, BrokenOrderIsAnError) {
  RlpSerializableBytes v(kOne);
  GenStructStepLeafData leaf;
  leaf.Value = &v;
  struct Case {
    Bytes curr, succ;
    // The state an earlier key would have left behind. In the last row it has a branch open at
    // depth 3, while curr has just two elements.
    std::vector<uint16_t> groups;
    const char* want;
  } cases[] = {
      {{1, 2, 16}, {1, 1, 16}, {}, "keys out of order: 010210 before 010110"},
      {{1, 2}, {1, 2}, {}, "key 0102 is a prefix of its successor 0102"},
      {{1, 2}, {1, 2, 3}, {}, "key 0102 is a prefix of its successor 010203"},
      {{1, 2, 3}, {1, 2}, {}, "keys out of order: 010203 before 0102"},
      // groups of a previous key that shared more nibbles than curr has
      {{1, 16}, {2, 16}, {0, 0, 0, 1}, "key 0110 is shorter than the open branch at depth 3"},
  };
  for (const auto& c : cases) {
    Recorder r;
    // A copy, because GenStructStep takes the vector by non-const reference and the table is
    // const.
    std::vector<uint16_t> groups = c.groups;
    EXPECT_EQ(GenStructStep(kNever, c.curr, c.succ, r, leaf, groups, false).Message(), c.want);
    // The order is checked before anything is emitted, so a refused key leaves the receiver
    // untouched.
    EXPECT_TRUE(r.ops.empty());
  }
}

// Derives from the common base but is neither leaf nor hash data, so no known kind matches it.
struct ForeignData final : GenStructStepData {};

TEST(GenStructStepDeathTest, UnknownDataKindIsFatal) {
  Recorder r;
  std::vector<uint16_t> groups;
  ForeignData d;
  // The statement runs in a child process, which must die with a matching message on standard
  // error. The .* leaves room for whatever the type name has in front of ForeignData.
  EXPECT_DEATH((void)GenStructStep(kNever, Bytes{1, 16}, {}, r, d, groups, false),
               "unknown data type: .*ForeignData");
}

}  // namespace
}  // namespace state::trie
