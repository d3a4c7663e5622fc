// Nodes: the page form with key prefixes (golden bytes), read/write round
// trips, size accounting, splitting, spilling, rebalancing and the fatal texts.
#include "birch/node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "birch/fake_owners.h"
#include "birch/keys.h"
#include "birch/store_testing.h"
#include "common/errors/panic.h"

namespace state::birch {
namespace {

using common::errors::Panic;
using testing::FakeBucket;
using testing::FakeTx;

using testing::PanicText;

// The bucket takes the transaction's address, so tx is declared first and destroyed last.
struct Fixture {
  FakeTx tx;
  FakeBucket bucket{&tx};
  std::deque<std::string> strings;  // keeps test keys and values in place

  // Appending to a deque leaves existing elements where they are. In a vector, growth would move
  // short strings along with their inline characters and leave earlier views dangling.
  ByteView Keep(std::string s) {
    strings.push_back(std::move(s));
    return AsBytes(strings.back());
  }
  // Builds through Put, so pairs may come in any order. The node has no page and no recorded key,
  // as for one new in a transaction.
  Node* Leaf(const std::vector<std::pair<std::string, std::string>>& kv) {
    Node* n = bucket.NewNode(true);
    for (const auto& [k, v] : kv) {
      ByteView key = Keep(k);
      n->Put(key, key, Keep(v), 0, 0);
    }
    return n;
  }
  // Writes n into a fresh page of the fake transaction; returns its id.
  Pgid Store(const Node* n) {
    // The same page count as Spill uses, so an exact multiple of the page size gets one page more.
    auto [buf, err] = tx.Allocate(n->Size() / tx.settings.page_size + 1);
    EXPECT_FALSE(err);
    n->Write(buf);
    return PageID(buf.data);
  }
  Node* Load(Pgid id) {
    // Made as a leaf whatever the page holds, since Read sets is_leaf from the page. It has no
    // parent.
    Node* n = bucket.NewNode(true);
    n->Read(tx.LookupPage(id));
    return n;
  }
};

std::string Str(ByteView b) { return std::string(b.begin(), b.end()); }

// Bytes in use on a written page, as read from the last element.
size_t BytesUsed(const Bytes& page) {
  size_t n = PageCount(page.data());
  if (n == 0) return kPageHeaderSize;
  // Data is laid out in element order, so the last element's data ends the used part. In the
  // compressed golden page that element sits at 40 with position 20, key length 1 and value length
  // 2, which gives 63.
  size_t e = kPageHeaderSize + (n - 1) * kElementSize;
  bool leaf = PageFlags(page.data()) & kLeafPageFlag;
  uint32_t pos = LoadLE<uint32_t>(page.data() + e + (leaf ? 4 : 0));
  uint32_t ksize = LoadLE<uint32_t>(page.data() + e + (leaf ? 8 : 4));
  uint32_t vsize = leaf ? LoadLE<uint32_t>(page.data() + e + 12) : 0;
  return e + pos + ksize + vsize;
}

TEST(NodePage, GoldenLeafWithSharedPrefix) {
  for (bool off : {false, true}) {
    Fixture f;
    f.tx.settings.compression_off = off;
    Node* n = f.Leaf({{"kaa", "1"}, {"kab", "22"}});
    Pgid id = f.Store(n);
    const Bytes& page = f.tx.pages[id];
    // Starts from zeros and compares the full page, so a stray byte past the data fails the test
    // too.
    Bytes want(4096, 0);
    StoreLE<uint64_t>(want.data(), id);
    want[8] = 0x02;
    want[10] = 2;
    // Two 16-byte elements. The prefix position is written in both modes, even where the prefix
    // length is 0.
    want[16] = 32;
    std::string tail;
    if (!off) {
      want[20] = 2;
      // element 0: pos 34, ksize 1, vsize 1; element 1: pos 20, ksize 1, vsize 2
      StoreLE<uint32_t>(want.data() + 28, 34), want[32] = 1, want[36] = 1;
      StoreLE<uint32_t>(want.data() + 44, 20), want[48] = 1, want[52] = 2;
      tail = "kaa1b22";  // prefix "ka" at 56, then "a" "1" "b" "22"
      EXPECT_EQ(n->Size(), 63u);
    } else {
      // Without a prefix, element 0's data starts at 56, so its position is 56 - 24 = 32. Element
      // 1 keeps position 20, as 4 bytes precede its data in both modes: "ka", "a", "1" or "kaa",
      // "1".
      StoreLE<uint32_t>(want.data() + 28, 32), want[32] = 3, want[36] = 1;
      StoreLE<uint32_t>(want.data() + 44, 20), want[48] = 3, want[52] = 2;
      tail = "kaa1kab22";
      EXPECT_EQ(n->Size(), 65u);
    }
    std::copy(tail.begin(), tail.end(), want.begin() + 56);
    EXPECT_EQ(page, want) << "compression off: " << off;
    EXPECT_EQ(BytesUsed(page), n->Size());

    Node* back = f.Load(id);
    ASSERT_EQ(back->inodes.size(), 2u);
    EXPECT_EQ(Str(back->inodes[0].key), "kaa");
    EXPECT_EQ(Str(back->inodes[1].value), "22");
    EXPECT_EQ(Str(*back->key), "kaa");
    EXPECT_TRUE(back->is_leaf);
  }
}

TEST(NodePage, OneKeyLeafStoresTheKeyAsPrefix) {
  Fixture f;
  Node* n = f.Leaf({{"alone", "v"}});
  Pgid id = f.Store(n);
  const Bytes& page = f.tx.pages[id];
  EXPECT_EQ(PagePrefixPos(page.data()), 16u);
  EXPECT_EQ(PagePrefixSize(page.data()), 5u);
  EXPECT_EQ(LoadLE<uint32_t>(page.data() + 24 + 8), 0u);   // ksize
  // The value follows the prefix directly: header 24, element 16 and prefix 5 make 45, less the
  // element's own offset of 24.
  EXPECT_EQ(LoadLE<uint32_t>(page.data() + 24 + 4), 21u);  // pos: past the prefix
  EXPECT_EQ(Str(ByteView(page.data() + 40, 6)), "alonev");
  Node* back = f.Load(id);
  EXPECT_EQ(Str(back->inodes[0].key), "alone");
  // The key refers to the prefix in the page, not to a copy.
  EXPECT_EQ(back->inodes[0].key.data(), page.data() + 40);
}

TEST(NodePage, PrefixRefusedWithCompressionOff) {
  Fixture f;
  Pgid id = f.Store(f.Leaf({{"kaa", "1"}, {"kab", "2"}}));
  // Switched only after the page is stored, so the page holds the prefix "ka" that Read must
  // refuse.
  f.tx.settings.compression_off = true;
  EXPECT_EQ(PanicText([&] { f.Load(id); }),
            "assertion failed: key prefix: non-zero prefix in db with disabled keys compression");
}

TEST(NodePage, EmptyPageHasNoPrefixAndNoKey) {
  Fixture f;
  Node* n = f.bucket.NewNode(true);
  Pgid id = f.Store(n);
  // With entries this field would hold the length of the element array; an empty node returns from
  // Write before setting it.
  EXPECT_EQ(PagePrefixPos(f.tx.pages[id].data()), 0u);
  EXPECT_EQ(n->Size(), 24u);
  EXPECT_FALSE(f.Load(id)->key.has_value());
}

TEST(NodePage, RandomRoundTripsInBothModes) {
  std::mt19937_64 rng(std::random_device{}());
  uint64_t seed = rng();
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Reseeding with a printed value lets a failing run be repeated from its trace.
  rng.seed(seed);
  for (int round = 0; round < 200; ++round) {
    Fixture f;
    // The two remainders together run through all four pairings of compression and node kind every
    // six rounds.
    f.tx.settings.compression_off = round % 2;
    bool leaf = round % 3 != 0;
    // Keys share a random-length head so that prefixes of every size occur.
    std::string head(rng() % 12, 'h');
    for (char& c : head) c = static_cast<char>('a' + rng() % 3);
    size_t n = 1 + rng() % 60;
    std::map<std::string, std::string> kv;
    // Counts distinct keys: a repeated key only replaces its value in the map, so the loop draws
    // again.
    while (kv.size() < n) {
      std::string k = head + std::string(rng() % 6, 'x');
      // Tail bytes of 0 to 3 include zero bytes, which must count as ordinary key bytes, and make
      // longer shared prefixes likely.
      for (size_t i = head.size(); i < k.size(); ++i) k[i] = static_cast<char>(rng() % 4);
      // Head and tail can both be empty, and Put refuses an empty key.
      if (k.empty()) k = "z";
      kv[k] = std::string(leaf ? rng() % 40 : 0, 'v');
    }
    Node* node = f.bucket.NewNode(leaf);
    // Child ids start at 1000 and at most 60 are used; Put refuses ids at or above this mark.
    f.tx.high_water = 2000;
    Pgid child = 1000;
    for (const auto& [k, v] : kv) {
      ByteView key = f.Keep(k);
      node->Put(key, key, f.Keep(v), leaf ? 0 : child++, leaf ? (rng() % 2) : 0);
    }
    Pgid id = f.Store(node);
    ASSERT_EQ(BytesUsed(f.tx.pages[id]), node->Size()) << round;
    Node* back = f.Load(id);
    ASSERT_EQ(back->is_leaf, leaf);
    ASSERT_EQ(back->inodes.size(), node->inodes.size());
    for (size_t i = 0; i < node->inodes.size(); ++i) {
      ASSERT_TRUE(KeysEqual(back->inodes[i].key, node->inodes[i].key)) << round << " " << i;
      ASSERT_TRUE(KeysEqual(back->inodes[i].value, node->inodes[i].value));
      ASSERT_EQ(back->inodes[i].flags, node->inodes[i].flags);
      ASSERT_EQ(back->inodes[i].pgid, node->inodes[i].pgid);
    }
    ASSERT_EQ(back->Size(), node->Size());
  }
}

// Views into the mapping are copied before it moves; views elsewhere (the
// arena, where every put goes) are left where they are, so a transaction
// remapped many times holds its puts once.
TEST(NodePage, DereferenceCopiesWhatLiesInTheMappingOnly) {
  Fixture f;
  std::vector<std::pair<std::string, std::string>> kv;
  for (int i = 0; i < 50; ++i)
    kv.push_back({"key-" + std::to_string(100 + i), "value" + std::to_string(i)});
  Pgid id = f.Store(f.Leaf(kv));
  Node* n = f.Load(id);
  ByteView put = f.Keep("key-999");
  // Sorts after the last loaded key, "key-149", so it is the back entry checked at the end. Its
  // bytes lie outside the page.
  n->Put(put, put, put, 0, 0);
  const Bytes& page = f.tx.pages.at(id);
  n->Dereference(ByteView(page.data(), page.size()));
  // One node without children counts once, however many views it copies.
  EXPECT_EQ(f.tx.stats.NodeDeref, 1);
  f.tx.pages.erase(id);  // the region goes away; ASan reports any view into it
  for (size_t i = 0; i < kv.size(); ++i) {
    EXPECT_EQ(Str(n->inodes[i].key), kv[i].first);
    EXPECT_EQ(Str(n->inodes[i].value), kv[i].second);
  }
  // The recorded key must have been copied too, or it would still point into the erased page.
  EXPECT_EQ(Str(*n->key), kv[0].first);
  EXPECT_EQ(n->inodes.back().key.data(), put.data());
  EXPECT_EQ(n->inodes.back().value.data(), put.data());
}

TEST(Node, PutAndDel) {
  Fixture f;
  Node* n = f.Leaf({{"b", "1"}, {"d", "2"}});
  ByteView a = f.Keep("a"), b = f.Keep("b"), c = f.Keep("c");
  EXPECT_TRUE(n->Put(c, c, f.Keep("3"), 0, 0));
  EXPECT_TRUE(n->Put(a, a, f.Keep("0"), 0, 0));
  EXPECT_FALSE(n->Put(b, b, f.Keep("new"), 0, 0));
  std::string order;
  for (const Inode& in : n->inodes) order += Str(in.key) + "=" + Str(in.value) + " ";
  EXPECT_EQ(order, "a=0 b=new c=3 d=2 ");
  // The search for "bb" lands on "c", so only the equality check in Del keeps that entry from
  // being removed. A failed Del must leave the node unmarked as well.
  EXPECT_FALSE(n->Del(f.Keep("bb")));
  EXPECT_FALSE(n->unbalanced);
  EXPECT_TRUE(n->Del(b));
  EXPECT_TRUE(n->unbalanced);
  EXPECT_EQ(n->inodes.size(), 3u);
}

TEST(Node, FatalTexts) {
  Fixture f;
  // A default view is empty, which gives the zero-length key for the Put cases.
  ByteView k = f.Keep("k"), none;
  struct Case {
    const char* want;
    std::function<void()> run;
  } cases[] = {
      {"put: zero-length old key", [&] { f.bucket.NewNode(true)->Put(none, k, k, 0, 0); }},
      {"put: zero-length new key", [&] { f.bucket.NewNode(true)->Put(k, none, k, 0, 0); }},
      {"pgid (100) above high water mark (100)",
       [&] { f.bucket.NewNode(false)->Put(k, k, {}, 100, 0); }},
      {"invalid childAt(0) on a leaf node",
       [&] {
         f.Leaf({{"a", "b"}})->ChildAt(0);
       }},
      {"assertion failed: write: circular dependency occurred",
       [&] {
         Node* n = f.bucket.NewNode(false);
         n->Put(k, k, {}, 50, 0);
         Bytes page(4096, 0);
         // The page gets the same id as the child entry, so the branch would point at itself.
         SetPageID(page.data(), 50);
         n->Write({page.data(), page.size()});
       }},
      {"assertion failed: write: zero-length inode key",
       [&] {
         Node* n = f.bucket.NewNode(true);
         // Pushed straight into the list, because Put would already refuse the empty key.
         n->inodes.push_back(Inode{0, 0, {}, k});
         Bytes page(4096, 0);
         n->Write({page.data(), page.size()});
       }},
      {"inode overflow: 65535 (pgid=42)",
       [&] {
         Node* n = f.bucket.NewNode(true);
         // The count is checked before the size, so the small buffer does not matter here.
         n->inodes.assign(0xFFFF, Inode{0, 0, k, {}});
         Bytes page(4096, 0);
         SetPageID(page.data(), 42);
         n->Write({page.data(), page.size()});
       }},
      {"assertion failed: read: zero-length inode key",
       [&] {
         Pgid id = f.Store(f.Leaf({{"kaa", "1"}, {"kab", "2"}}));
         Bytes& p = f.tx.pages[id];
         SetPagePrefix(p.data(), 32, 0);  // prefix gone, element 0 of length 0
         // Offset 24 is the first element and 8 its key length. With prefix and suffix both empty,
         // the assembled key has length 0.
         StoreLE<uint32_t>(p.data() + 24 + 8, 0);
         f.Load(id);
       }},
      {"assertion failed: parent must have at least 2 children",
       [&] {
         Node* parent = f.bucket.NewNode(false);
         Node* child = f.Leaf({});
         parent->Put(k, k, {}, 5, 0);
         child->parent = parent;
         child->key = k;
         child->unbalanced = true;
         // One entry keeps the child off the path for empty nodes. At 42 bytes it is still small
         // enough to want a merge, which the single-entry parent cannot offer.
         child->inodes.push_back(Inode{0, 0, k, k});
         child->Rebalance();
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(PanicText(c.run), c.want);
}

// 46-byte entries: 10-byte keys, 20-byte values. Keys start with head and
// differ in the byte after it, so they share exactly head.
std::vector<std::pair<std::string, std::string>> Entries(size_t n, const std::string& head) {
  std::vector<std::pair<std::string, std::string>> kv;
  for (size_t i = 0; i < n; ++i) {
    // The distinguishing byte runs from 1 upward, so keys come out unique and ascending for up to
    // 255 entries. The filler brings each key to 10 bytes, which needs a head of at most 9.
    std::string k = head + static_cast<char>(i + 1) + std::string(9 - head.size(), 'k');
    kv.push_back({k, std::string(20, 'v')});
  }
  return kv;
}

TEST(NodeSplit, ThresholdsCountThePrefix) {
  struct Case {
    const char* name;
    size_t n;
    std::string head;
    double fill;
    std::vector<size_t> pieces;
    size_t first_size;
    bool compression_off = false;
  } cases[] = {
      {"no shared prefix", 100, "", 0.5, {44, 56}, 2048},
      {"6-byte prefix fits", 100, "abcdef", 0.5, {100}, 4030},
      {"6-byte prefix splits at 50", 120, "abcdef", 0.5, {50, 70}, 2030},
      {"fill 0 acts as 0.1", 100, "", 0.0, {8, 8, 84}, 24 + 8 * 46},
      {"fill 2 acts as 1.0", 100, "", 2.0, {88, 12}, 24 + 88 * 46},
      {"no prefix credit with compression off", 100, "abcdef", 0.5, {44, 56}, 2048, true},
  };
  // With the 6-byte prefix, 100 entries take 4624 - 99 * 6 = 4030 bytes and fit. 120 take 4830 and
  // are cut: 50 entries give 2030, while 51 would give 2070, above 2048. At fill 0.1 the threshold
  // is 409, so 8 entries (392 bytes) go into each piece until the remaining 84 take 3888 and fit.
  for (const Case& c : cases) {
    Fixture f;
    f.bucket.fill_percent = c.fill;
    f.tx.settings.compression_off = c.compression_off;
    Node* n = f.Leaf(Entries(c.n, c.head));
    // Unsplit nodes are measured before Split as well, to show that it leaves them unchanged.
    if (c.pieces.size() == 1) {
      EXPECT_EQ(n->Size(), c.first_size) << c.name;
    }
    std::vector<Node*> parts = n->Split(4096);
    std::vector<size_t> got;
    for (Node* p : parts) got.push_back(p->inodes.size());
    EXPECT_EQ(got, c.pieces) << c.name;
    EXPECT_EQ(parts[0]->Size(), c.first_size) << c.name;
    EXPECT_EQ(f.tx.stats.Split, static_cast<int64_t>(c.pieces.size() - 1));
    if (parts.size() > 1) {
      EXPECT_EQ(parts[1]->parent, parts[0]->parent);
      EXPECT_EQ(parts[0]->parent->children.size(), parts.size());
    }
  }
}

TEST(NodeSplit, SmallNodesNeverSplit) {
  Fixture f;
  std::string big(3000, 'v');
  // About 12 KB, far over a page, yet four entries are too few to give both sides their minimum.
  Node* four = f.Leaf({{"a", big}, {"b", big}, {"c", big}, {"d", big}});
  EXPECT_EQ(four->Split(4096).size(), 1u);
  Node* five = f.Leaf({{"a", big}, {"b", big}, {"c", big}, {"d", big}, {"e", big}});
  // The split index never leaves fewer than 3 for the rest.
  EXPECT_EQ(five->SplitIndex(100000).first, 2u);
  std::vector<Node*> parts = five->Split(4096);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]->inodes.size(), 2u);  // the first piece keeps at least 2
  EXPECT_EQ(parts[1]->inodes.size(), 3u);  // and the rest at least 3
}

TEST(NodeSpill, RootSplitGrowsANewRoot) {
  Fixture f;
  auto kv = Entries(100, "");
  Pgid old = f.Store(f.Leaf(kv));
  // Loaded from its page rather than used as built, so the node has an old page run that the spill
  // must free.
  Node* root = f.bucket.NodeOf(old, nullptr);
  ASSERT_FALSE(root->Spill());
  Node* top = root->Root();
  ASSERT_NE(top, root);
  EXPECT_FALSE(top->is_leaf);
  ASSERT_EQ(top->inodes.size(), 2u);
  EXPECT_EQ(Str(top->inodes[0].key), kv[0].first);
  EXPECT_EQ(Str(top->inodes[1].key), kv[44].first);
  EXPECT_NE(top->pgid, 0u) << "the new root is spilled in the same commit";
  // Two leaf pieces and the new root. The old leaf took 4624 bytes, hence the two pages freed
  // below.
  EXPECT_EQ(f.tx.stats.Spill, 3);
  EXPECT_THAT(f.tx.freelist.pending().at(10),
              ::testing::ElementsAre(old, old + 1));  // a two-page run
  // Read back through the pages just written.
  Node* back = f.Load(top->pgid);
  size_t total = 0;
  for (const Inode& in : back->inodes) total += f.Load(in.pgid)->inodes.size();
  EXPECT_EQ(total, 100u);
  // The parent's entries must have been filled in before its page was written.
  EXPECT_EQ(back->inodes[1].pgid, top->inodes[1].pgid);
}

TEST(NodeSpill, ChildSplitUpdatesTheParentUnderTheOldKey) {
  Fixture f;
  Pgid left = f.Store(f.Leaf(Entries(10, "a")));
  auto right_kv = Entries(100, "b");
  Pgid right = f.Store(f.Leaf(right_kv));
  Node* branch = f.bucket.NewNode(false);
  ByteView lk = f.Keep(Entries(10, "a")[0].first), rk = f.Keep(right_kv[0].first);
  branch->Put(lk, lk, {}, left, 0);
  branch->Put(rk, rk, {}, right, 0);
  Pgid bid = f.Store(branch);
  Node* root = f.bucket.NodeOf(bid, nullptr);
  Node* child = root->ChildAt(1);
  // The child's first key changes; the parent entry must follow it.
  ByteView nk = f.Keep("b");
  child->Put(nk, nk, f.Keep("x"), 0, 0);
  ASSERT_FALSE(root->Spill());
  // The right leaf now takes 4542 bytes and splits in two; with the untouched left leaf that makes
  // three entries. A fourth would mean that the renamed entry was inserted instead of replaced.
  ASSERT_EQ(root->inodes.size(), 3u);
  EXPECT_EQ(Str(root->inodes[1].key), "b");
  EXPECT_EQ(root->Root(), root);
  // The rewritten leaf has moved to new pages, so no entry may still name its old one.
  for (const Inode& in : root->inodes) EXPECT_NE(in.pgid, right);
}

// A branch root over leaves with the given entry counts, stored in pages.
Node* Tree(Fixture& f, const std::vector<size_t>& counts) {
  Node* branch = f.bucket.NewNode(false);
  // Each leaf gets the next letter as its head, which keeps all keys of one leaf below those of
  // the next.
  char head = 'a';
  for (size_t c : counts) {
    auto kv = Entries(c, std::string(1, head++));
    Pgid id = f.Store(f.Leaf(kv));
    ByteView k = f.Keep(kv[0].first);
    branch->Put(k, k, {}, id, 0);
  }
  // Stored and loaded again, so the root has a page and its leaves are known by page id until
  // ChildAt asks for them.
  return f.bucket.NodeOf(f.Store(branch), nullptr);
}

TEST(NodeRebalance, MergesAndCollapses) {
  {
    SCOPED_TRACE("a small middle leaf merges into its left sibling");
    Fixture f;
    Node* root = Tree(f, {30, 30, 30});
    Node* mid = root->ChildAt(1);
    // Saved now, because the merge frees the node and sets its pgid to 0.
    Pgid mid_page = mid->pgid;
    while (mid->Size() > 1000) mid->Del(mid->inodes.back().key);
    // A 30-entry leaf takes 1375 bytes, above the 1024-byte quarter page. The loop above leaves 21
    // entries in 970 bytes, below it.
    mid->Rebalance();
    ASSERT_EQ(root->inodes.size(), 2u);
    Node* left = f.bucket.CachedNode(root->inodes[0].pgid);
    ASSERT_NE(left, nullptr);
    EXPECT_GT(left->inodes.size(), 30u);
    EXPECT_EQ(f.bucket.CachedNode(mid_page), nullptr);
    EXPECT_TRUE(f.tx.freelist.Freed(mid_page));
    // The parent is counted although it changes nothing: it is marked by the removed entry, but as
    // a root with two entries it stays.
    EXPECT_EQ(f.tx.stats.Rebalance, 2);  // the node, then its parent
  }
  {
    SCOPED_TRACE("a small first leaf takes in its right sibling");
    Fixture f;
    Node* root = Tree(f, {30, 30, 30});
    Node* first = root->ChildAt(0);
    // Read before the merge, which removes this entry from the root.
    Pgid second_page = root->inodes[1].pgid;
    while (first->Size() > 1000) first->Del(first->inodes.back().key);
    size_t kept = first->inodes.size();
    first->Rebalance();
    EXPECT_EQ(first->inodes.size(), kept + 30);
    EXPECT_EQ(root->inodes.size(), 2u);
    EXPECT_TRUE(f.tx.freelist.Freed(second_page));
  }
  {
    SCOPED_TRACE("an empty leaf is removed and the root collapses onto the last child");
    Fixture f;
    Node* root = Tree(f, {30, 30});
    Node* first = root->ChildAt(0);
    Pgid first_page = first->pgid, second_page = root->inodes[1].pgid;
    Pgid root_page = root->pgid;
    while (!first->inodes.empty()) first->Del(first->inodes.back().key);
    // One call does both steps: the empty leaf leaves the root with a single entry, and the root's
    // own rebalance then takes over that child's entries.
    first->Rebalance();
    EXPECT_TRUE(root->is_leaf) << "the root took its only child's place";
    EXPECT_EQ(root->inodes.size(), 30u);
    // The root keeps its page id and the child's page is freed, not the other way round.
    EXPECT_EQ(root->pgid, root_page);
    EXPECT_TRUE(f.tx.freelist.Freed(first_page));
    EXPECT_TRUE(f.tx.freelist.Freed(second_page));
    EXPECT_EQ(f.bucket.CachedNode(second_page), nullptr);
  }
  {
    SCOPED_TRACE("big enough nodes stay");
    Fixture f;
    Node* root = Tree(f, {30, 30});
    Node* first = root->ChildAt(0);
    // 29 entries take 1330 bytes, still above 1024, so the marked node returns without merging.
    first->Del(first->inodes.back().key);
    first->Rebalance();
    EXPECT_EQ(root->inodes.size(), 2u);
    EXPECT_TRUE(f.tx.freelist.pending().empty());
  }
}

}  // namespace
}  // namespace state::birch
