// Resolution requests (what blocks a key and how the request names it) and
// the hooking of resolved sub-tries.
#include <gtest/gtest.h>

#include "crypto/keccak/keccak.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/test_keys.h"
#include "trie/trie.h"
#include "trie/trie_testing.h"

namespace state::trie {
namespace {

using namespace testkeys;
using Events = std::vector<std::string>;

Hash SomeHash(uint8_t b) { return Hash(crypto::keccak::Keccak256(Bytes{b})); }

struct Fixture {
  Trie t{Hash()};
  testing::RecordingObserver obs;
  Fixture() { t.AddObserver(&obs); }
};

Account WithStorage(uint64_t incarnation, const Hash& root) {
  Account a = Acc(1);
  a.Incarnation = incarnation;
  a.Root = root;
  return a;
}

Bytes Tail(const Bytes& v, size_t from) { return Bytes(v.begin() + from, v.end()); }

TEST(NeedResolution, RequestContents) {
  Bytes acc = Key("10");
  Bytes slot = Slot(acc, "ab");
  Hash storageRoot = SomeHash(1);
  struct Case {
    const char* name;
    uint64_t incarnation;
    Bytes suffix;
  } cases[] = {
      {"incarnation 1", 1, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}},
      {"incarnation 0", 0, Bytes(8, 0xff)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.t.UpdateAccount(acc, WithStorage(c.incarnation, storageRoot));
    f.t.UpdateAccount(Key("20"), Acc(1));
    f.obs.Take();
    auto [needed, req] = f.t.NeedResolution(acc, slot);
    ASSERT_TRUE(needed);
    Bytes contract = acc;
    contract.insert(contract.end(), c.suffix.begin(), c.suffix.end());
    EXPECT_EQ(req->contract, contract);
    EXPECT_EQ(req->resolveHex, Tail(keybytesToHex(slot), 64));
    EXPECT_EQ(req->resolveHex.size(), 65u);
    EXPECT_EQ(req->resolvePos, 0u);
    EXPECT_EQ(req->resolveHash, storageRoot);
    EXPECT_EQ(req->t, &f.t);
    EXPECT_TRUE(f.obs.events.empty()) << "requests fire no events";
  }

  // An unloaded account trie: position 0 and the whole converted key.
  Trie unloaded{SomeHash(2)};
  auto [needed, req] = unloaded.NeedResolution({}, acc);
  ASSERT_TRUE(needed);
  EXPECT_TRUE(req->contract.empty());
  EXPECT_EQ(req->resolveHex, keybytesToHex(acc));
  EXPECT_EQ(req->resolvePos, 0u);
  EXPECT_EQ(req->resolveHash, SomeHash(2));
}

TEST(NeedResolution, PositionBelowLoadedBranches) {
  Trie t{Hash()};
  for (const char* k : {"10", "11", "20"}) t.UpdateAccount(Key(k), Acc(1));
  t.Hash();
  uint8_t at1[] = {1};
  t.EvictNode(at1);
  auto [needed, req] = t.NeedResolution({}, Key("11"));
  ASSERT_TRUE(needed);
  EXPECT_EQ(req->resolvePos, 1u);
  EXPECT_EQ(req->String(), "rr{t:,resolveHex:" + common::Bytes2Hex(keybytesToHex(Key("11"))) +
                               ",resolvePos:1,resolveHash:<" +
                               common::Bytes2Hex(req->resolveHash.View()) + "> }");

  // Proven absent: an empty slot, a divergence inside a short node, a key
  // that ends at an account.
  EXPECT_FALSE(t.NeedResolution({}, Key("30")).first);
  EXPECT_FALSE(t.NeedResolution({}, Key("2001")).first);
  EXPECT_FALSE(t.NeedResolution(Key("20"), Key("20")).first);
  EXPECT_FALSE(t.NeedResolution(Key("20"), Slot(Key("20"), "01")).first);
}

TEST(NeedResolution, CodeRequests) {
  Fixture f;
  Bytes code{0x60, 0x02};
  Bytes acc = Key("10");
  f.t.UpdateAccount(acc, Acc(1, code));
  f.t.UpdateAccount(Key("20"), Acc(1));
  Hash addr;
  addr.SetBytes(acc);
  Hash codeHash = Acc(1, code).CodeHash;
  f.obs.Take();

  EXPECT_FALSE(f.t.NeedResolutonForCode(addr, EmptyCodeHash, true).first);
  EXPECT_TRUE(f.obs.events.empty()) << "the empty code hash needs no walk";

  auto [needed, req] = f.t.NeedResolutonForCode(addr, codeHash, true);
  ASSERT_TRUE(needed);
  EXPECT_EQ(req->String(),
            fmt::format("rr_code{{addrHash:{:x},codeHash:{:x},bytecode:true}}", addr, codeHash));
  EXPECT_EQ(f.obs.Take(), (Events{"Touched ", "CodeTouched " + PathOf(acc, 64)}));
  auto [sizeNeeded, sizeReq] = f.t.NeedResolutonForCode(addr, codeHash, false);
  ASSERT_TRUE(sizeNeeded);
  EXPECT_EQ(sizeReq->String().substr(sizeReq->String().size() - 15), "bytecode:false}");

  ASSERT_FALSE(f.t.UpdateAccountCode(acc, code));
  EXPECT_FALSE(f.t.NeedResolutonForCode(addr, codeHash, true).first);
  EXPECT_FALSE(f.t.NeedResolutonForCode(addr, codeHash, false).first);
}

// Unloads every branch below the root and hooks each one back from a copy
// made before: the events, the links and the root hash.
TEST(Hook, LinksResolvedSubTries) {
  auto build = [](Trie& t) {
    for (const char* k : {"10", "11", "20", "21"}) t.UpdateAccount(Key(k), Acc(1));
  };
  Fixture f;
  build(f.t);
  Hash root = f.t.Hash();
  uint8_t at1[] = {1};
  f.t.EvictNode(at1);
  f.obs.Take();

  Trie copy{Hash()};
  build(copy);
  copy.Hash();
  NodePtr sub = std::move(As<duoNode>(copy.root.get())->child1);
  node* subNode = sub.get();
  Hash subHash;
  subHash.SetBytes(subNode->reference());
  EXPECT_TRUE(f.t.hook(at1, std::move(sub)));
  EXPECT_EQ(As<duoNode>(f.t.root.get())->child1.get(), subNode);
  EXPECT_EQ(f.obs.Take(),
            (Events{"Touched ", "Created 01", "Loaded 01 0", "CodeTouched " + PathOf(Key("10"), 64),
                    "CodeTouched " + PathOf(Key("11"), 64)}));
  EXPECT_EQ(As<duoNode>(f.t.root.get())->ref.len, 32) << "parents keep their references";
  EXPECT_EQ(f.t.Hash(), root);
  EXPECT_EQ(f.t.hashMap.at(subHash), subNode);

  // A loaded place is left alone.
  NodePtr again = std::move(As<duoNode>(copy.root.get())->child2);
  EXPECT_FALSE(f.t.hook(at1, std::move(again)));
  EXPECT_EQ(As<duoNode>(f.t.root.get())->child1.get(), subNode);
  // So is a path that is not there.
  uint8_t at5[] = {5};
  EXPECT_FALSE(f.t.hook(at5, MakeNode<hashNode>(SomeHash(3))));
}

TEST(Hook, StorageAndRoot) {
  Fixture f;
  Bytes acc = Key("10");
  Account rec = Acc(1);
  rec.Incarnation = 3;
  f.t.UpdateAccount(acc, rec);
  f.t.UpdateAccount(Key("20"), Acc(1));
  f.obs.Take();

  // Storage below an account without storage: the account takes it.
  Trie storage{Hash()};
  for (const char* s : {"01", "02"}) storage.Update(Key(s), Bytes{0x05});
  Bytes path = keybytesToHex(acc);
  path.pop_back();
  EXPECT_TRUE(f.t.hook(path, std::move(storage.root)));
  EXPECT_EQ(f.obs.Take(), (Events{"Touched ", "Created " + PathOf(acc, 64) + "00",
                                  "Loaded " + PathOf(acc, 64) + "00 3"}));
  auto [v, ok] = f.t.Get(Slot(acc, "02"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(Bytes(v.begin(), v.end()), Bytes{0x05});

  // A root hash node is replaced by the whole trie.
  Trie unloaded{f.t.Hash()};
  EXPECT_TRUE(unloaded.hook({}, std::move(f.t.root)));
  EXPECT_EQ(unloaded.Get(Slot(acc, "01")).second, true);
}

TEST(Hook, ReplacedHashNodeLeavesTheMap) {
  auto build = [](Trie& t) {
    for (const char* k : {"10", "11", "20"}) t.UpdateAccount(Key(k), Acc(1));
  };
  Trie copy{Hash()};
  build(copy);
  Hash root = copy.Hash();
  uint8_t at1[] = {1};
  copy.EvictNode(at1);
  Hash h1 = As<hashNode>(As<duoNode>(copy.root.get())->child1.get())->hash;

  // A hooked sub-trie enters its hash node under its own hash...
  Trie t{root};
  ASSERT_TRUE(t.hook({}, std::move(copy.root)));
  ASSERT_EQ(t.hashMap.count(h1), 1u);
  // ...and the node leaves the map when a resolved sub-trie takes its place,
  // also when that sub-trie is not hashed yet.
  Trie again{Hash()};
  build(again);
  ASSERT_TRUE(t.hook(at1, std::move(As<duoNode>(again.root.get())->child1)));
  EXPECT_EQ(t.hashMap.count(h1), 0u);
  EXPECT_TRUE(t.GetNodeByHash(h1).empty());
  t.Reset();
  EXPECT_EQ(t.Hash(), root);
}

TEST(ResolveDeathTest, NodeKindsOutsideTheWalk) {
  // A code node where a trie node belongs stops both walks.
  Trie t{Hash()};
  auto full = MakeNode<fullNode>();
  static_cast<fullNode*>(full.get())->Children[1] = MakeNode<codeNode>(Bytes{0x60});
  t.root = std::move(full);
  EXPECT_DEATH(t.NeedResolution({}, Key("10")), "Unknown node: codeNode");
  uint8_t path[] = {1, 0};
  EXPECT_DEATH(t.getNode(path, false), "Unknown node: codeNode");
}

}  // namespace
}  // namespace state::trie
