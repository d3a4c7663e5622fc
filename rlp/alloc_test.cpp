// Heap use of the coder, counted by replacing the global operator new: a
// corrupt header on a source of unknown length must not allocate what it
// claims, and the hot paths (integers, headers, fixed arrays) not at all.
#include <gtest/gtest.h>

#include <utility>

#include "rlp/rlp.h"
#include "rlp/test_helpers.h"
#include "testutil/alloc_counter.h"

namespace state::rlp {
namespace {

using testing::Hex;
using testing::PieceReader;

// Counts the allocations made while f runs.
using Counted = state::testutil::AllocStats;
template <class F>
Counted Count(F&& f) {
  return state::testutil::CountAllocations(std::forward<F>(f));
}

struct Account {
  uint64_t Nonce;
  BigInt Balance;
  std::array<uint8_t, 32> Root;
  std::array<uint8_t, 32> CodeHash;
};
RLP_FIELDS(Account, (Nonce), (Balance), (Root), (CodeHash))

TEST(AllocTest, CorruptHeaderOnUnknownLengthAllocatesWhatArrives) {
  struct Case {
    const char* head;  // claims far more than the 200 000 bytes that follow
    bool in_list;
  };
  for (const Case& c : {Case{"bfffffffffffffffff", false}, Case{"bb40000000", false},
                        Case{"ffffffffffffffffff bffffffffffffffff6", true}}) {
    std::vector<uint8_t> in = Hex(c.head);
    in.resize(in.size() + 200000, 0x5A);
    for (int raw = 0; raw < 2; ++raw) {
      PieceReader src(in, 4096);
      Stream s(src, 0);
      if (c.in_list) {
        ASSERT_FALSE(s.List().second);
      }
      Error err;
      Counted n = Count([&] { err = raw ? s.Raw().second : s.Bytes().second; });
      EXPECT_EQ(err, ErrUnexpectedEOF) << c.head;
      // Growth by doubling: never more than a few times what is present.
      EXPECT_LT(n.largest, 1u << 20) << c.head;
      EXPECT_LT(n.bytes, 2u << 20) << c.head;
    }
  }
  // A memory source with a larger explicit limit: only its bytes are present.
  {
    std::vector<uint8_t> in = Hex("bb40000000");
    in.resize(in.size() + 1000, 0x5A);
    BytesReader mem(in);
    Stream s(mem, uint64_t{1} << 40);
    Error err;
    Counted n = Count([&] { err = s.Bytes().second; });
    EXPECT_EQ(err, ErrUnexpectedEOF);
    EXPECT_LT(n.largest, 1u << 20);
  }
  // Decoding into a value goes through the same reads.
  std::vector<uint8_t> in = Hex("bfffffffffffffffff");
  in.resize(in.size() + 1000, 0x5A);
  PieceReader src(in);
  std::vector<uint8_t> target;
  Error err;
  Counted n = Count([&] { err = Decode(src, &target); });
  EXPECT_EQ(err, ErrUnexpectedEOF);
  EXPECT_LT(n.largest, 1u << 20);
}

TEST(AllocTest, LongValueOnUnknownLengthReadsAsBefore) {
  std::vector<uint8_t> body(3'000'000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31 + 7);
  auto [enc, err] = EncodeToBytes(body);
  ASSERT_FALSE(err);
  PieceReader src(enc, 5000);
  Stream s(src, 0);
  auto [got, gerr] = s.Bytes();
  ASSERT_FALSE(gerr);
  EXPECT_EQ(got, body);
  EXPECT_EQ(std::get<2>(s.Kind()), ErrEOF);
}

TEST(AllocTest, HotPathsDoNotAllocate) {
  Account acc{7, BigInt(1).Lsh(100), {}, {}};
  acc.Root[0] = 1;
  auto [acc_enc, e1] = EncodeToBytes(acc);
  std::vector<std::array<uint8_t, 32>> branch(17);
  for (size_t i = 0; i < branch.size(); ++i) branch[i].fill(static_cast<uint8_t>(i + 1));
  auto [branch_enc, e2] = EncodeToBytes(branch);
  ASSERT_FALSE(e1 || e2);

  Account acc_out;
  std::vector<std::array<uint8_t, 32>> branch_out;
  uint64_t u = 0;
  std::vector<uint8_t> u_enc = Hex("88ffffffffffffffff");
  // Warm up the pools and the targets' storage.
  ASSERT_FALSE(DecodeBytes(acc_enc, &acc_out));
  ASSERT_FALSE(DecodeBytes(branch_enc, &branch_out));
  ASSERT_FALSE(DecodeBytes(u_enc, &u));

  EXPECT_EQ(Count([&] { (void)DecodeBytes(u_enc, &u); }).allocs, 0u);
  EXPECT_EQ(Count([&] { (void)DecodeBytes(acc_enc, &acc_out); }).allocs, 0u);
  EXPECT_EQ(Count([&] { (void)DecodeBytes(branch_enc, &branch_out); }).allocs, 0u);
  EXPECT_EQ(acc_out.Balance, acc.Balance);
  EXPECT_EQ(branch_out, branch);

  // Encoding: the result is the one allocation.
  EXPECT_EQ(Count([&] { (void)EncodeToBytes(branch); }).allocs, 1u);
  EXPECT_EQ(Count([&] { (void)EncodeToBytes(acc); }).allocs, 1u);
  EncBuffer buf;
  buf.Reset();
  ASSERT_FALSE(Encode(buf, branch));
  buf.Reset();
  EXPECT_EQ(Count([&] { (void)Encode(buf, branch); }).allocs, 0u);
}

}  // namespace
}  // namespace state::rlp
