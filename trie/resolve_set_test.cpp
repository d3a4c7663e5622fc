// Resolve sets: the answers of HashOnly and where it leaves the cursor,
// against a brute-force model for random sets; the builder's bookkeeping.
#include "trie/resolve_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "trie/encoding.h"
#include "trie/test_keys.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;

// Adds the keys in the order written; nothing is sorted until the first HashOnly, so hexes() would
// still show that order before it.
ResolveSet SetOf(std::initializer_list<Bytes> hexes, size_t minLength = 0) {
  ResolveSet rs = NewResolveSet(minLength);
  for (const Bytes& h : hexes) rs.AddHex(h);
  return rs;
}

// Copies the key at the cursor into a vector, because std::span has no operator== for the
// comparisons below.
Bytes Cur(const ResolveSet& rs) {
  auto c = rs.Current();
  return Bytes(c.begin(), c.end());
}

// The terminator is taken off the key but not off the prefix. Key {1, 2, 16} therefore counts as
// {1, 2}: it begins with {1, 2}, which answers false, but is too short to begin with {1, 2, 16},
// which answers true.
TEST(ResolveSet, HashOnlyAnswers) {
  struct Ask {
    Bytes prefix;
    bool want;
  };
  // The asks of a case share one set, so each starts from the cursor the previous one left. In the
  // duplicates case the closing {0}, asked after {3, 0, 8}, has to take the cursor back past both
  // copies of each key.
  struct Case {
    std::string name;
    std::vector<Bytes> keys;
    size_t minLength;
    std::vector<Ask> asks;  // in this order, on one set
  } cases[] = {
      {"empty set", {}, 0, {{{}, true}, {{1}, true}, {{1, 2, 16}, true}}},
      {"empty set, minLength 2", {}, 2, {{{}, false}, {{1}, false}, {{1, 2}, true}}},
      {"empty prefix of a non-empty set", {{1, 2, 16}}, 0, {{{}, false}}},
      {"single key, terminator compared on one side only",
       {{1, 2, 16}},
       0,
       {{{1}, false}, {{1, 2}, false}, {{1, 3}, true}, {{2}, true}, {{1, 2, 16}, true}}},
      {"minLength hides a marked path", {{1, 2, 16}}, 2, {{{1}, false}, {{1, 3}, true}}},
      {"the successor of the cursor is on the path",
       {{1, 2, 16}, {1, 3, 5, 16}},
       0,
       {{{1, 3}, false}, {{1, 3, 5}, false}, {{1, 4}, true}}},
      {"duplicates answer as one key",
       {{3, 0, 7, 16}, {1, 2, 5, 16}, {3, 0, 7, 16}, {1, 2, 5, 16}},
       0,
       {{{1, 2}, false}, {{1, 3}, true}, {{3, 0}, false}, {{3, 0, 8}, true}, {{0}, true}}},
      {"keys without a terminator", {{4, 4}}, 0, {{{4, 4}, false}, {{4, 4, 0}, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolveSet rs = NewResolveSet(c.minLength);
    for (const Bytes& k : c.keys) rs.AddHex(k);
    for (const Ask& a : c.asks) {
      EXPECT_EQ(rs.HashOnly(a.prefix), a.want) << "prefix " << ::testing::PrintToString(a.prefix);
    }
  }
}

TEST(ResolveSet, CursorMovesBackWhenItCannotMoveForward) {
  ResolveSet rs = SetOf({{3, 0, 7, 16}, {1, 2, 5, 16}});
  // Sorted, the keys are {1, 2, 5, 16} and {3, 0, 7, 16}. The second is the greatest one not above
  // {3, 1}, so the cursor stops there although it does not begin with the prefix.
  EXPECT_TRUE(rs.HashOnly(Bytes{3, 1}));
  EXPECT_EQ(Cur(rs), (Bytes{3, 0, 7, 16}));
  EXPECT_FALSE(rs.HashOnly(Bytes{1, 2}));
  // A key sorts after its own proper prefix, so no key here is at or below {1, 2}. The cursor then
  // rests on the first key, which is also the one that makes the answer false.
  EXPECT_EQ(Cur(rs), (Bytes{1, 2, 5, 16}));
  // Current reads the cursor without asking again.
  EXPECT_EQ(Cur(rs), (Bytes{1, 2, 5, 16}));
}

TEST(ResolveSet, KeysAddedAfterTheFirstQuestionAreNotSortedIn) {
  ResolveSet rs = SetOf({{5, 16}, {2, 16}});
  EXPECT_FALSE(rs.HashOnly(Bytes{2}));
  ASSERT_EQ(rs.hexes(), (sortable{{2, 16}, {5, 16}}));
  // The set was sorted by the question above, so this key stays at the end, out of order. That is
  // why {0} answers true below even though {0, 16} begins with it.
  rs.AddHex(Bytes{0, 16});
  EXPECT_EQ(rs.hexes(), (sortable{{2, 16}, {5, 16}, {0, 16}}));
  // The late key sits after the cursor's run and is never reached from 0.
  EXPECT_TRUE(rs.HashOnly(Bytes{0}));
  // The late key does not disturb the sorted part: {5, 16} is still found.
  EXPECT_FALSE(rs.HashOnly(Bytes{5}));
}

TEST(ResolveSet, AddKeyAndBinaryForms) {
  ResolveSet hex = NewResolveSet(0);
  hex.AddKey(Bytes{0x12});
  EXPECT_EQ(hex.hexes(), (sortable{{1, 2, 16}}));
  ResolveSet bin = NewBinaryResolveSet(0);
  // Each nibble becomes four bits and the terminator stays one element: 0x12 gives 0001, 0010 and
  // 16, nine elements in all.
  bin.AddKey(Bytes{0x12});
  // AddHex adds no terminator of its own, so the single nibble 0xf becomes just four ones.
  bin.AddHex(Bytes{0xf});
  bin.AddHex(Bytes{});
  EXPECT_TRUE(bin.binary());
  EXPECT_EQ(bin.hexes(), (sortable{{0, 0, 0, 1, 0, 0, 1, 0, 16}, {1, 1, 1, 1}, {}}));
  EXPECT_FALSE(bin.HashOnly(Bytes{0, 0, 0, 1}));
  EXPECT_TRUE(bin.HashOnly(Bytes{0, 1}));
}

TEST(ResolveSet, CurrentOfAnEmptySetIsEmpty) {
  ResolveSet rs = NewResolveSet(3);
  // The length check decides even without keys: a prefix of length 1 is below minLength 3, so the
  // answer is false where an empty set would otherwise say true.
  EXPECT_FALSE(rs.HashOnly(Bytes{1}));
  EXPECT_TRUE(rs.Current().empty());
}

// The model: true exactly when the prefix is long enough and no key, without
// its trailing terminator, begins with it.
bool ModelHashOnly(const std::vector<Bytes>& keys, const Bytes& prefix, size_t minLength) {
  if (prefix.size() < minLength) return false;
  // Takes each key by value, since the terminator is popped from it and the caller's keys are
  // needed again for the next prefix.
  for (Bytes k : keys) {
    if (!k.empty() && k.back() == 16) k.pop_back();
    // The size test must come first: std::equal with three iterators reads prefix.size() elements
    // from k, which would run past the end of a shorter key.
    if (k.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), k.begin()))
      return false;
  }
  return true;
}

TEST(ResolveSet, HashOnlyMatchesTheModelInAnyOrder) {
  // A new seed on each run widens the coverage over time; the trace prints it on failure so that
  // the run can be repeated.
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  // Few nibble values so that keys share prefixes and duplicates occur.
  auto nibbles = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng() % 3);
    return b;
  };
  for (int round = 0; round < 300; ++round) {
    // Zero to eleven keys, so some rounds ask an empty set.
    std::vector<Bytes> keys(rng() % 12);
    for (Bytes& k : keys) {
      k = nibbles(rng() % 6);
      // About a quarter of the keys go without a terminator; the model gives the same answers for
      // both forms.
      if (rng() % 4) k.push_back(16);
    }
    std::vector<Bytes> prefixes;
    for (int i = 0; i < 40; ++i) {
      if (!keys.empty() && rng() % 3 == 0) {
        const Bytes& k = keys[rng() % keys.size()];
        // The + 1 lets the whole key be drawn, terminator included, and keeps the modulus above
        // zero for an empty key.
        prefixes.emplace_back(k.begin(), k.begin() + static_cast<long>(rng() % (k.size() + 1)));
      } else {
        prefixes.push_back(nibbles(rng() % 7));
      }
    }
    // Even rounds ask in ascending order, the cheap forward walk; odd rounds jump about and make
    // the cursor go back. Answers must not depend on the order.
    const bool ascending = round % 2 == 0;
    if (ascending) std::sort(prefixes.begin(), prefixes.end(), testkeys::BytesLess());
    const size_t minLength = rng() % 4;
    ResolveSet rs = NewResolveSet(minLength);
    for (const Bytes& k : keys) rs.AddHex(k);
    for (const Bytes& p : prefixes) {
      ASSERT_EQ(rs.HashOnly(p), ModelHashOnly(keys, p, minLength))
          << "round " << round << (ascending ? " ascending" : " random") << " keys "
          << ::testing::PrintToString(keys) << " prefix " << ::testing::PrintToString(p);
    }
  }
}

common::Hash H(uint8_t b) {
  common::Hash h;
  h[0] = b;
  return h;
}

Bytes AccountKey(uint8_t b) { return Bytes(32, b); }

// The path a witness walk is at when it meets the account of key k.
Bytes AccountPath(uint8_t b, bool binary) {
  Bytes hex = keybytesToHex(AccountKey(b));
  if (binary) hex = keyHexToBin(hex);
  // Both forms end in the terminator, so one pop leaves 64 nibbles, or 256 bits for a binary set.
  hex.pop_back();
  return hex;
}

// The order of calls matters for created codes: a code read first is not recorded as created,
// while one created first and read later is in both lists. Touched accounts come from 'r' calls
// alone.
TEST(ResolveSetBuilder, CodeTouchesAreTheAccountsWhoseCodeWasRead) {
  struct Call {
    char op;  // 'r' ReadCode, 'h' ReadCodeByHash, 'c' CreateCode
    // The account is ignored for 'h' and 'c', where the cases put 0.
    uint8_t account, code;
  };
  struct Case {
    std::string name;
    std::vector<Call> calls;
    std::vector<uint8_t> proof, created, touched;
  } cases[] = {
      {"read then create", {{'r', 7, 1}, {'c', 0, 1}}, {1}, {}, {7}},
      {"create then read", {{'c', 0, 1}, {'r', 7, 1}}, {1}, {1}, {7}},
      {"created only", {{'c', 0, 2}}, {}, {2}, {}},
      {"repeated reads", {{'r', 3, 3}, {'r', 3, 3}, {'r', 4, 4}}, {3, 4}, {}, {3, 4}},
      // Two accounts with one code: the one not read stays a hash, whatever
      // the trie holds of it.
      {"shared code, one account read", {{'r', 5, 9}}, {9}, {}, {5}},
      {"served by hash alone", {{'h', 0, 6}, {'c', 0, 6}}, {6}, {}, {}},
  };
  for (bool binary : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (binary ? " (binary)" : ""));
      ResolveSetBuilder b = NewResolveSetBuilder();
      for (const Call& call : c.calls) {
        if (call.op == 'r') {
          b.ReadCode(AccountKey(call.account), H(call.code));
        } else if (call.op == 'h') {
          b.ReadCodeByHash(H(call.code));
        } else {
          b.CreateCode(H(call.code));
        }
      }
      // Equal sizes plus the membership checks below prove the sets equal, because the expected
      // lists hold no duplicates.
      EXPECT_EQ(b.proofCodes().size(), c.proof.size());
      for (uint8_t h : c.proof) EXPECT_TRUE(b.proofCodes().count(H(h)));
      EXPECT_EQ(b.createdCodes().size(), c.created.size());
      for (uint8_t h : c.created) EXPECT_TRUE(b.createdCodes().count(H(h)));
      ResolveSet rs = b.Build(binary);
      // Asks about accounts outside the touched list too, so a set that marked too much would
      // fail.
      for (uint8_t a = 0; a < 10; ++a) {
        bool want = std::count(c.touched.begin(), c.touched.end(), a) != 0;
        EXPECT_EQ(rs.IsCodeTouched(AccountPath(a, binary)), want) << int(a);
      }
      EXPECT_TRUE(b.proofCodes().empty());
      EXPECT_TRUE(b.createdCodes().empty());
    }
  }
}

TEST(ResolveSet, CodeTouchIsAskedByTheWholeAccountPath) {
  ResolveSet rs = NewResolveSet(0);
  rs.AddCodeTouch(AccountKey(0x12));
  Bytes path = AccountPath(0x12, false);
  EXPECT_TRUE(rs.IsCodeTouched(path));
  Bytes withTerminator = path;
  withTerminator.push_back(kTerminator);
  EXPECT_TRUE(rs.IsCodeTouched(withTerminator));
  EXPECT_FALSE(rs.IsCodeTouched(std::span<const uint8_t>(path).first(63))) << "a prefix";
  // Flips the lowest bit of the last nibble, 2 to 3, giving the path of a different account that
  // shares the first 63 nibbles.
  path.back() ^= 1;
  EXPECT_FALSE(rs.IsCodeTouched(path)) << "a neighbour";
}

TEST(ResolveSetBuilder, BuildKeepsOrderAndDuplicatesThenEmpties) {
  ResolveSetBuilder b;
  Bytes acc(32, 0xab), other(32, 0x01);
  Bytes slot = acc;
  // Keeps the account's 32 bytes in front and fills the slot half with 0x22, as a storage key is
  // laid out.
  slot.resize(64, 0x22);
  b.AddTouch(acc);
  b.AddStorageTouch(slot);
  b.AddTouch(other);
  b.AddTouch(acc);
  // An empty key converts to the terminator alone, the {16} expected at index 3.
  b.AddTouch({});
  b.ReadCode(acc, H(9));
  ResolveSet rs = b.Build(false);
  // Accounts in recorded order, then storage, not yet sorted.
  ASSERT_EQ(rs.hexes().size(), 5u);
  EXPECT_EQ(rs.hexes()[0], keybytesToHex(acc));
  EXPECT_EQ(rs.hexes()[1], keybytesToHex(other));
  EXPECT_EQ(rs.hexes()[2], keybytesToHex(acc));
  EXPECT_EQ(rs.hexes()[3], (Bytes{16}));
  EXPECT_EQ(rs.hexes()[4].size(), 129u);
  EXPECT_EQ(rs.hexes()[4], keybytesToHex(slot));
  EXPECT_TRUE(rs.IsCodeTouched(AccountPath(0xab, false)));

  // The second Build finds nothing left from the first. With no keys and minLength 0, even the
  // empty prefix is hash-only.
  ResolveSet again = b.Build(true);
  EXPECT_TRUE(again.binary());
  EXPECT_TRUE(again.hexes().empty());
  EXPECT_FALSE(again.IsCodeTouched(AccountPath(0xab, true)));
  EXPECT_TRUE(again.HashOnly(Bytes{}));
}

TEST(ResolveSetBuilder, ExtractTouchesEmptiesTheLists) {
  ResolveSetBuilder b;
  b.AddTouch(Bytes(32, 1));
  b.AddStorageTouch(Bytes(64, 2));
  b.ReadCode(Bytes(32, 1), H(1));
  auto [touches, storage] = b.ExtractTouches();
  EXPECT_EQ(touches, std::vector<Bytes>{Bytes(32, 1)});
  EXPECT_EQ(storage, std::vector<Bytes>{Bytes(64, 2)});
  // ExtractTouches took the two key lists but not the code reads, so this set has no keys and
  // still knows the account whose code was read.
  ResolveSet rs = b.Build(false);
  EXPECT_TRUE(rs.hexes().empty());
  EXPECT_TRUE(rs.IsCodeTouched(AccountPath(1, false)));
}

}  // namespace
}  // namespace state::trie
