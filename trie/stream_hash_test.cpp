// The root after a batch of modifications, against the trie's own writes.
#include "trie/stream_hash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/stream_hash_testing.h"
#include "trie/test_keys.h"
#include "trie/trie_testing.h"

namespace state::trie {
namespace {

using namespace testkeys;
using testing::Batch;

Hash H(const Bytes& b) {
  Hash h;
  h.SetBytes(b);
  return h;
}
common::StorageKey SK(const Bytes& b) {
  common::StorageKey k;
  k.SetBytes(b);
  return k;
}

// A trie of accounts 10 (storage slots 01, 02), 20 (code) and 30 (plain),
// hashed with its storage roots up to date. The same content every call.
void Build(Trie& t) {
  // The account gets only the hash of this code, through the CodeHash that Acc sets; the two bytes
  // themselves are not given to the trie.
  Bytes code{0x60, 0x00};
  t.UpdateAccount(Key("10"), Acc(1));
  t.UpdateAccount(Key("20"), Acc(2, code));
  t.UpdateAccount(Key("30"), Acc(3));
  t.Update(Slot(Key("10"), "01"), Bytes{0x11});
  t.Update(Slot(Key("10"), "02"), Bytes{0x12});
  // The slot writes leave the account's Root behind its storage. DeepHash brings it up to date,
  // and Hash then fills the cached references that stand in for the branches the calculation does
  // not enter.
  t.DeepHash(Key("10"));
  t.Hash();
}

// The record of the account at key as the trie holds it.
Account Current(Trie& t, const Bytes& key) {
  // The flag is also true for an account known to be absent, so the record has to be checked as
  // well before it is dereferenced.
  auto [a, ok] = t.GetAccount(key);
  EXPECT_TRUE(ok && a);
  return *a;
}

// With nothing on either side the merge yields no item, which has to come out as EmptyRoot without
// an error.
TEST(HashWithModifications, EmptyTrieAndNoModifications) {
  Trie t{Hash()};
  HashBuilder hb;
  Batch b;
  auto [h, err] = b.HashOver(t, hb);
  EXPECT_FALSE(err);
  EXPECT_EQ(h, EmptyRoot);
}

// Runs a batch two ways: HashOver calculates the root over t, while ApplyTo writes the same batch
// into want, an equal trie, whose Hash is the expected value. A third trie, untouched, keeps the
// starting shape for comparison, since want no longer has it after the writes.
TEST(HashWithModifications, MatchesTheTrieWrites) {
  struct Case {
    const char* name;
    std::function<void(Trie&, Batch&)> make;
  } cases[] = {
      {"no modifications", [](Trie&, Batch&) {}},
      {"delete the account with storage",
       [](Trie&, Batch& b) { b.accounts[H(Key("10"))] = std::nullopt; }},
      {"replace a leaf",
       [](Trie& t, Batch& b) {
         Account a = Current(t, Key("30"));
         a.Nonce = 33;
         b.accounts[H(Key("30"))] = a;
       }},
      {"delete an absent slot", [](Trie&, Batch& b) { b.storage[SK(Slot(Key("10"), "07"))] = {}; }},
      {"delete a slot", [](Trie&, Batch& b) { b.storage[SK(Slot(Key("10"), "01"))] = {}; }},
      {"unmodified storage keeps its root",
       [](Trie& t, Batch& b) {
         Account a = Current(t, Key("10"));  // Root: the current storage root
         a.Balance = common::math::BigInt(5);
         b.accounts[H(Key("10"))] = a;
       }},
      {"storage of an account with code",
       [](Trie& t, Batch& b) {
         // Account 20 has no slots in the trie, so its storage root has to come from the one
         // streamed slot and not from the Root in the record.
         Account a = Current(t, Key("20"));
         a.Nonce = 9;
         b.accounts[H(Key("20"))] = a;
         b.storage[SK(Slot(Key("20"), "05"))] = {0x55};
       }},
      {"create an account with storage and a storage size",
       [](Trie&, Batch& b) {
         // The trie holds nothing under key 40, so the account item and both of its storage items
         // come from the stream alone.
         Account a = Acc(1, Bytes{0x61});
         a.HasStorageSize = true;
         a.StorageSize = 2;
         b.accounts[H(Key("40"))] = a;
         b.storage[SK(Slot(Key("40"), "01"))] = {0x01};
         b.storage[SK(Slot(Key("40"), "ff"))] = {0x02};
       }},
      {"everything at once",
       [](Trie& t, Batch& b) {
         // At the first nibble the root branch loses child 3 and gains child 0. Account 10 has two
         // slots in the batch but no record, so its record comes from the trie side while its
         // storage root is recalculated.
         b.accounts[H(Key("30"))] = std::nullopt;
         b.accounts[H(Key("05"))] = Acc(7);
         b.storage[SK(Slot(Key("10"), "02"))] = {0x99};
         b.storage[SK(Slot(Key("10"), "03"))] = {0x98};
         Account a = Current(t, Key("20"));
         a.Nonce = 20;
         b.accounts[H(Key("20"))] = a;
       }},
  };
  // One builder serves all cases, which also checks that nothing left over from one calculation
  // leaks into the next.
  HashBuilder hb;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trie t{Hash()}, want{Hash()}, untouched{Hash()};
    Build(t);
    Build(want);
    Build(untouched);
    Batch b;
    c.make(t, b);
    Hash before = t.Hash();
    auto [got, err] = b.HashOver(t, hb);
    ASSERT_FALSE(err);
    b.ApplyTo(want);
    EXPECT_EQ(got, want.Hash());
    EXPECT_EQ(t.Hash(), before);
    // The hash alone could come from a cached reference, so the node structure is compared too.
    EXPECT_EQ(testing::ShapeDiff(t.root.get(), untouched.root.get()), "");
  }
}

TEST(HashWithModifications, DeletingTheOnlyAccountGivesTheEmptyRoot) {
  Trie t{Hash()};
  t.UpdateAccount(Key("10"), Acc(1));
  t.Update(Slot(Key("10"), "01"), Bytes{1});
  t.DeepHash(Key("10"));
  t.Hash();
  HashBuilder hb;
  Batch b;
  // The batch does not mention the account's slot: the deletion of the account has to drop it, or
  // a storage item without an account would remain.
  b.accounts[H(Key("10"))] = std::nullopt;
  auto [h, err] = b.HashOver(t, hb);
  EXPECT_FALSE(err);
  EXPECT_EQ(h, EmptyRoot);
}

TEST(HashWithModifications, UnloadedPartsEnterByTheirHashes) {
  Trie t{Hash()}, want{Hash()};
  for (Trie* x : {&t, &want}) {
    Build(*x);
    // Both tries lose the same part, so that want starts from the state the calculation sees.
    x->EvictNode(keybytesToHex(Key("10")));  // account 10's storage
  }
  // Makes sure the storage really is down to a hash; otherwise the test would pass without trying
  // the unloaded case.
  ASSERT_NE(As<hashNode>(t.getNode(keybytesToHex(Key("10")), false).n), nullptr);
  HashBuilder hb;
  Batch b;
  // No slot is in the batch, so the unloaded storage is never entered and the new root depends on
  // the Root that this record brings along.
  Account a = Current(t, Key("10"));
  a.Nonce = 100;
  b.accounts[H(Key("10"))] = a;
  b.accounts[H(Key("30"))] = std::nullopt;
  auto [got, err] = b.HashOver(t, hb);
  ASSERT_FALSE(err);
  b.ApplyTo(want);
  EXPECT_EQ(got, want.Hash());
}

TEST(HashWithModifications, BadListsAreRefusedBeforeAnyWork) {
  Trie t{Hash()};
  Build(t);
  HashBuilder hb;
  Account a = Acc(1);
  // The order must be strict: a repeated key is refused like a descending one, and the position in
  // the message is that of the later key of the pair, here 1.
  common::Hashes up{H(Key("10")), H(Key("20"))}, down{H(Key("20")), H(Key("10"))},
      same{H(Key("10")), H(Key("10"))};
  std::vector<const Account*> two{&a, &a}, one{&a};
  common::StorageKeys sdown{SK(Slot(Key("10"), "02")), SK(Slot(Key("10"), "01"))};
  std::vector<Bytes> svals{{1}, {2}}, sone{{1}};
  common::StorageKeys none;
  std::vector<Bytes> noVals;
  // The row with sdown and sone breaks two rules at once, order and length, and expects the length
  // message, so the lengths have to be compared before the order is checked.
  struct Case {
    const common::Hashes* aKeys;
    const std::vector<const Account*>* aValues;
    const common::StorageKeys* sKeys;
    const std::vector<Bytes>* sValues;
    int prefix;
    const char* want;
  } cases[] = {
      {&down, &two, &none, &noVals, 32, "account keys not strictly ascending at 1"},
      {&same, &two, &none, &noVals, 32, "account keys not strictly ascending at 1"},
      {&up, &one, &none, &noVals, 32, "2 account keys but 1 account values"},
      {&up, &two, &sdown, &svals, 32, "storage keys not strictly ascending at 1"},
      {&up, &two, &sdown, &sone, 32, "2 storage keys but 1 storage values"},
      {&up, &two, &none, &noVals, 65, "storage prefix length 65 outside 0..64"},
  };
  for (const Case& c : cases) {
    Stream s;
    auto [h, err] = HashWithModifications(t, *c.aKeys, *c.aValues, *c.sKeys, *c.sValues, c.prefix,
                                          &s, hb, false);
    // A refused call returns the all-zero hash, which cannot be mistaken for EmptyRoot, the result
    // of an empty trie.
    EXPECT_EQ(h, Hash());
    EXPECT_NE(fmt::format("{}", err).find(c.want), std::string::npos) << err.Message();
  }
}

TEST(HashWithModifications, TracingWritesTheRootAndGivesTheSameHash) {
  Trie t{Hash()};
  Build(t);
  Batch b;
  b.storage[SK(Slot(Key("10"), "03"))] = {0x13};
  HashBuilder hb;
  auto [plain, err1] = b.HashOver(t, hb);
  ASSERT_FALSE(err1);

  // The trace goes to root.txt in the working directory, so the test moves into a directory of its
  // own; the process id keeps parallel runs apart.
  auto dir = std::filesystem::temp_directory_path() /
             fmt::format("stream_hash_trace_{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // Fixes the mode of the new file whatever mask the test was started with: 0666 without the bits
  // of 022 is 0644.
  mode_t mask = ::umask(022);
  ::testing::internal::CaptureStdout();
  auto [traced, err2] = b.HashOver(t, hb, true);
  std::string out = ::testing::internal::GetCapturedStdout();
  ::umask(mask);
  // The mask and the directory are restored before the next ASSERT, which would leave the function
  // and pass the changed state on to later tests.
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(err2);
  EXPECT_EQ(traced, plain);
  // The batch holds a single slot and no account, hence one stream item.
  EXPECT_NE(out.find("len(stream.hexes)=1\n"), std::string::npos);

  std::ifstream in(dir / "root.txt");
  std::stringstream text;
  text << in.rdbuf();
  // The builder's root, a branch over the three accounts.
  EXPECT_EQ(text.str().rfind("f(", 0), 0u) << text.str();
  EXPECT_NE(text.str().find("v("), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "root.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::filesystem::remove_all(dir);
}

// Random hashed tries, some parts away from the modifications unloaded, and
// random batches: the calculated root equals that of the trie's own writes,
// and the trie stays as it was.
TEST(HashWithModifications, RandomBatches) {
  // Each run draws new data; the seed appears in the failure message so that a failing run can be
  // repeated.
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  auto randomKey = [&](Bytes& k) {
    for (auto& x : k) x = static_cast<uint8_t>(rng());
  };
  HashBuilder hb;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // The content, as operations to repeat on several tries.
    struct Item {
      Bytes key;
      Account acc;
      Bytes code;
      std::vector<std::pair<Bytes, Bytes>> slots;
    };
    std::vector<Item> items(1 + rng() % 40);
    for (Item& it : items) {
      it.key.resize(32);
      randomKey(it.key);
      if (rng() % 3 == 0) it.code = {0x60, static_cast<uint8_t>(rng())};
      it.acc = Acc(rng() % 1000, it.code);
      it.acc.Balance = common::math::BigInt(static_cast<int64_t>(rng() % 1000000));
      // About a third of the accounts get storage, with 0 to 5 slots.
      size_t slots = rng() % 3 == 0 ? rng() % 6 : 0;
      for (size_t s = 0; s < slots; ++s) {
        Bytes sk = it.key;
        sk.resize(64);
        for (size_t j = 32; j < 64; ++j) sk[j] = static_cast<uint8_t>(rng());
        it.slots.push_back({sk, Bytes{static_cast<uint8_t>(1 + rng() % 200)}});
      }
    }
    // Accounts go in before their slots, because a storage path runs through the account's node.
    // The roots are brought up to date after the last write.
    auto build = [&](Trie& t) {
      for (const Item& it : items) {
        t.UpdateAccount(it.key, it.acc);
        if (!it.code.empty()) {
          EXPECT_FALSE(t.UpdateAccountCode(it.key, it.code));
        }
        for (const auto& [k, v] : it.slots) t.Update(k, v);
      }
      for (const Item& it : items) t.DeepHash(it.key);
      t.Hash();
    };

    // The batch.
    Batch b;
    // Supplies the current records, with their storage roots, for the batch; the tries under test
    // are built later and partly unloaded.
    Trie probe{Hash()};
    build(probe);
    std::vector<Bytes> touched;
    for (const Item& it : items) {
      // Of six equal outcomes, one deletes the account, one changes its nonce, one writes storage,
      // and three leave it alone, which gives the unloading below something to work on.
      switch (rng() % 6) {
        case 0:
          b.accounts[H(it.key)] = std::nullopt;
          touched.push_back(it.key);
          break;
        case 1: {
          Account a = Current(probe, it.key);
          a.Nonce += 1;
          b.accounts[H(it.key)] = a;
          touched.push_back(it.key);
          break;
        }
        case 2:
          for (const auto& [k, v] : it.slots) {
            b.storage[SK(k)] = rng() % 2 ? Bytes{} : Bytes{0x77};
          }
          // An account that has slots also gets a new one, so its storage does not end up empty
          // here; one without slots gets its first in half of the draws.
          if (!it.slots.empty() || rng() % 2) {
            Bytes sk = it.key;
            sk.resize(64, 0x42);
            b.storage[SK(sk)] = {0x42};
          }
          touched.push_back(it.key);
          break;
        default:
          break;
      }
    }
    // Adds up to three accounts at random keys, some with a first slot.
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
      Bytes k(32);
      randomKey(k);
      b.accounts[H(k)] = Acc(5);
      if (rng() % 2) {
        Bytes sk = k;
        sk.resize(64, 0x01);
        b.storage[SK(sk)] = {0x01};
      }
      touched.push_back(k);
    }

    // Unloads some branches that no modification passes through: storage
    // tries of untouched accounts and account-trie branches at two nibbles.
    auto unload = [&](Trie& t) {
      for (const Item& it : items) {
        bool hit = false;
        Bytes p = keybytesToHex(it.key);
        for (const Bytes& k : touched) hit = hit || k == it.key;
        // The path includes the terminator and so names the storage below the account. Two
        // different slots guarantee that there is a branch to unload.
        if (!hit && it.slots.size() >= 2 && rng() % 2) t.EvictNode(p);
        // Two nibbles are the first key byte: a key starting with ab gives 0a 0b. The branch stays
        // loaded if a touched key shares both, since the walk or the writes into want would have
        // to enter it.
        Bytes two(p.begin(), p.begin() + 2);
        bool near = false;
        for (const Bytes& k : touched) {
          Bytes kp = keybytesToHex(k);
          near = near || std::equal(two.begin(), two.end(), kp.begin());
        }
        if (!near && rng() % 3 == 0) t.EvictNode(two);
      }
    };
    uint64_t unloadSeed = rng();
    Trie t{Hash()}, want{Hash()}, untouched{Hash()};
    for (Trie* x : {&t, &want, &untouched}) {
      build(*x);
      // The same seed before each pass makes unload take the same decisions on all three tries,
      // whose contents are equal.
      rng.seed(unloadSeed);
      unload(*x);
    }
    Hash before = t.Hash();
    auto [got, err] = b.HashOver(t, hb);
    ASSERT_FALSE(err);
    b.ApplyTo(want);
    ASSERT_EQ(got, want.Hash());
    ASSERT_EQ(t.Hash(), before);
    ASSERT_EQ(testing::ShapeDiff(t.root.get(), untouched.root.get()), "");
    // Ties the next round to the seed and its number alone: round 7 starts from seed + 7, so it
    // can be repeated without running rounds 0 to 6.
    rng.seed(seed + round + 1);
  }
}

}  // namespace
}  // namespace state::trie
