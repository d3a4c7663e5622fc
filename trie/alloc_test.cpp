// Reads allocate nothing; writes allocate only the nodes they add.
#include <gtest/gtest.h>

#include "testutil/alloc_counter.h"
#include "trie/test_keys.h"
#include "trie/trie.h"

namespace state::trie {
namespace {

template <class T>
void Sink(const T& v) {
  asm volatile("" : : "g"(&v) : "memory");
}

using namespace testkeys;

TEST(TrieAllocations, ReadsAndWrites) {
  Trie t{Hash()};
  Bytes code{0x60, 0x01};
  for (const char* p : {"10", "20", "30", "40"}) t.UpdateAccount(Key(p), Acc(1, code));
  ASSERT_FALSE(t.UpdateAccountCode(Key("10"), code));
  Bytes slot = Slot(Key("10"), "05");
  t.Update(slot, Bytes{1});
  t.Update(Slot(Key("10"), "06"), Bytes{1});

  // Arguments are made outside the counted regions.
  const Bytes k10 = Key("10"), k20 = Key("20"), k40 = Key("40"), two{2};
  auto reads = testutil::CountAllocations([&] {
    Sink(t.Get(k20));
    Sink(t.Get(slot));
    Sink(t.GetAccountCode(k10));
    Sink(t.GetAccountCodeSize(k10));
  });
  EXPECT_EQ(reads.allocs, 0u);

  // A new value: the valueNode and its bytes.
  auto update = testutil::CountAllocations([&] { t.Update(slot, two); });
  EXPECT_EQ(update.allocs, 2u);
  // The same value again: only the value that is compared and dropped.
  auto same = testutil::CountAllocations([&] { t.Update(slot, two); });
  EXPECT_EQ(same.allocs, 2u);
  // A leaf removed from a branch that keeps three children: nothing new.
  auto del = testutil::CountAllocations([&] { t.Delete(k40); });
  EXPECT_EQ(del.allocs, 0u);
}

}  // namespace
}  // namespace state::trie
