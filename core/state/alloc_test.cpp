// Cached reads and journal entries must not allocate: they run for every
// instruction that touches state.
#include <gtest/gtest.h>

#include "core/state/ibs_fixture.h"
#include "testutil/alloc_counter.h"

namespace state::core::state {
namespace {

const Address A = Addr(0xa);

TEST_F(IbsTest, CachedReadsAndJournalEntriesDoNotAllocate) {
  reader.Put(A, 5, 0, Bytes{1, 2});
  reader.PutStorage(A, 0, Word(1), Bytes{1});
  ASSERT_EQ(s.GetState(A, Word(1)), Word(1));
  ASSERT_NE(s.GetCode(A), nullptr);

  auto reads = testutil::CountAllocations([&] {
    for (int i = 0; i < 100; ++i) {
      sink_ ^= s.GetState(A, Word(1))[31];
      sink_ ^= s.GetBalance(A).Sign();
      sink_ ^= static_cast<int>(s.GetCode(A)->size());
      sink_ ^= s.Exist(A);
    }
  });
  EXPECT_EQ(reads.allocs, 0u);

  // Warm the journal's storage, then the same entries again cost nothing.
  auto writes = [&] {
    const int id = s.Snapshot();
    for (uint64_t i = 0; i < 64; ++i) {
      s.SetState(A, Word(1), Word(i + 2));
      s.SetNonce(A, i + 1);
      s.AddRefund(1);
    }
    s.RevertToSnapshot(id);
  };
  writes();
  EXPECT_EQ(testutil::CountAllocations(writes).allocs, 0u);

  // A balance entry's payload is the copied old balance, whose limbs GMP takes
  // from malloc (not counted here); the entry itself adds nothing.
  const BigInt one(1);
  const int id = s.Snapshot();
  s.AddBalance(A, one);
  s.SubBalance(A, one);
  s.RevertToSnapshot(id);
  auto balances = testutil::CountAllocations([&] {
    s.AddBalance(A, one);
    s.SubBalance(A, one);
  });
  EXPECT_EQ(balances.allocs, 0u);
}

}  // namespace
}  // namespace state::core::state
