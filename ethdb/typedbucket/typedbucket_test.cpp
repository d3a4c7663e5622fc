// Counters over a real bucket of an in-memory store, inside its transactions.
#include "ethdb/typedbucket/typedbucket.h"

#include <gtest/gtest.h>

#include <vector>

#include "birch/db.h"
#include "birch/tx.h"

namespace state::ethdb::typedbucket {
namespace {

using Bytes = std::vector<uint8_t>;

// Covers the stored encoding as well as the results, with both counter types sharing one key.
TEST(StoreCounters, StoredBytesAndSteps) {
  birch::Options opts;
  opts.MemOnly = true;
  auto [db, err] = birch::DB::Open("counters", 0600, &opts);
  ASSERT_FALSE(err) << err.Message();
  const Bytes name = {'c'}, key = {'k'};
  // The lambda returns Error, so it uses EXPECT, because gtest's ASSERT macros need a function
  // returning void. Failed steps return early and surface in the outer ASSERT_FALSE.
  ASSERT_FALSE(db->Update([&](birch::Tx& tx) -> Error {
    auto [b, berr] = tx.CreateBucketIfNotExists(name, false);
    if (berr) return berr;
    Uint64 u(*b);
    if (Error e = u.Increment(key)) return e;
    EXPECT_EQ(b->Get(key).first.value()[0], 0x01);
    if (Error e = u.Put(key, 500)) return e;
    auto v = b->Get(key).first.value();
    // 500 is 0x01f4: CBOR head 0x19 announces a two-byte big-endian unsigned integer.
    EXPECT_EQ(Bytes(v.begin(), v.end()), (Bytes{0x19, 0x01, 0xf4}));
    // Decrementing an absent key this way succeeds and must not create it.
    EXPECT_FALSE(u.DecrementIfExist(Bytes{'m'}));
    EXPECT_FALSE(b->Get(Bytes{'m'}).first.has_value());
    Int i(*b);
    if (Error e = i.Put(key, 0)) return e;
    if (Error e = i.Decrement(key)) return e;
    v = b->Get(key).first.value();
    // 0 - 1 = -1, which CBOR stores as major type 1 with argument -1 - (-1) = 0, hence the single
    // byte 0x20.
    EXPECT_EQ(Bytes(v.begin(), v.end()), (Bytes{0x20}));
    EXPECT_EQ(u.Decrement(key).Message(),
              "typedbucket: key 6b: value 20 is not a uint64 counter: cbor: cannot decode negative "
              "integer into an unsigned integer");
    return Error();
  }));
  db->Close();
}

}  // namespace
}  // namespace state::ethdb::typedbucket
