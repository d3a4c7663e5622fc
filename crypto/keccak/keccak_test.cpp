/*
 * Checks the sponge against fixed digests, against OpenSSL's SHA3-256 and against itself, where
 * different ways of feeding or draining the same input must agree. The first two kinds anchor the
 * actual values. The self-comparisons run the same permutation on both sides, so they test block
 * bookkeeping and state handling rather than the permutation. The last test covers the permutation
 * counter.
 */
#include "crypto/keccak/keccak.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <thread>

namespace state::crypto::keccak {
namespace {

std::string Hex(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// The values step by 7 modulo 256 (index 36 gives 255, index 37 gives 6) and repeat only after 256
// positions, so bytes swapped or shifted within a block change the input.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

TEST(Keccak, KnownDigests) {
  EXPECT_EQ(Hex(Keccak256()), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  const uint8_t b80[] = {0x80};
  EXPECT_EQ(Hex(Keccak256(std::span<const uint8_t>(b80))),
            "56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421");
  EXPECT_EQ(Hex(Keccak512()),
            "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
            "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e");
  EXPECT_EQ(Hex(Keccak256("abc")),
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

// Runs the sponge with the SHA-3 domain byte against OpenSSL's SHA3-256: the
// permutation and the absorption are shared, so agreement over many lengths
// around the rate checks both.
TEST(Keccak, PermutationMatchesSha3Reference) {
  // The fixed seed repeats the same inputs on each run, so a reported length can be reproduced.
  std::mt19937 rng(20261231);
  // Lengths 0 to 299 are all tried, then 300, 337 and so on up to 596. At 135 bytes one byte of
  // the block is left, so the domain byte and the closing padding bit share it; at 136 the padding
  // needs a block of its own.
  for (size_t len = 0; len < 600; len += (len < 300 ? 1 : 37)) {
    std::vector<uint8_t> in(len);
    for (auto& c : in) c = static_cast<uint8_t>(rng());
    Sponge s(136, 32, 0x06);
    s.Write(in);
    std::array<uint8_t, 32> ours;
    s.SumInto(ours);

    std::array<uint8_t, 32> ref;
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(in.data(), in.size(), ref.data(), &n, EVP_sha3_256(), nullptr), 1);
    ASSERT_EQ(ours, ref) << "length " << len;
  }
}

TEST(Keccak, PiecesAtAnySplitEqualConcatenation) {
  for (size_t len : {71u, 72u, 73u, 135u, 136u, 137u, 272u, 300u}) {
    auto all = Pattern(len);
    Digest256 whole = Keccak256(all);
    Digest512 whole512 = Keccak512(all);
    // Cut 0 makes the first piece empty, and since 136 is 8 * 17 a cut also falls exactly on the
    // Keccak-256 block edge.
    for (size_t cut = 0; cut <= len; cut += 17) {
      std::vector<uint8_t> a(all.begin(), all.begin() + cut), b(all.begin() + cut, all.end());
      EXPECT_EQ(Keccak256(a, b), whole) << len << "/" << cut;
      EXPECT_EQ(Keccak512(a, b), whole512) << len << "/" << cut;
    }
    // Byte-at-a-time writes exercise the partial-block path.
    Sponge s = NewKeccak256();
    for (uint8_t c : all) s.Write(std::span<const uint8_t>(&c, 1));
    Digest256 d;
    s.SumInto(d);
    EXPECT_EQ(d, whole) << len;
  }
}

TEST(Keccak, SumLeavesStateUnchanged) {
  Sponge s = NewKeccak256();
  s.Write("hello ");
  auto first = s.Sum({});
  auto second = s.Sum({0xaa});
  // One prefix byte plus the 32-byte digest.
  ASSERT_EQ(second.size(), 33u);
  EXPECT_EQ(second[0], 0xaa);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin() + 1));
  s.Write("world");
  auto d = Keccak256("hello world");
  EXPECT_EQ(s.Sum({}), std::vector<uint8_t>(d.begin(), d.end()));
}

TEST(Keccak, ReadSqueezesAcrossPermutations) {
  // One long read equals the same bytes read in uneven pieces, and its first
  // 32 bytes are the digest.
  Sponge a = NewKeccak256();
  a.Write("squeeze");
  std::vector<uint8_t> longRead(500);
  a.Read(longRead);

  Sponge b = NewKeccak256();
  b.Write("squeeze");
  std::vector<uint8_t> pieces;
  // The running totals are 1, 32, 136, 272, 472 and 500: two reads stop exactly at a block's end,
  // and the 200-byte read crosses the edge at 408.
  for (size_t n : {1u, 31u, 104u, 136u, 200u, 28u}) {
    std::vector<uint8_t> part(n);
    b.Read(part);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(pieces, longRead);
  auto d = Keccak256("squeeze");
  EXPECT_TRUE(std::equal(d.begin(), d.end(), longRead.begin()));

  // Writing or starting over after a Read needs a Reset; with nothing written since, the output
  // must be that of the empty input.
  b.Reset();
  std::vector<uint8_t> empty(32);
  b.Read(empty);
  auto e = Keccak256();
  EXPECT_TRUE(std::equal(e.begin(), e.end(), empty.begin()));
}

}  // namespace
// The count sums every thread's permutations, those of threads that have
// ended included.
TEST(Keccak, PermutationsAreCountedOnEveryThread) {
  const uint64_t before = Permutations();
  uint64_t state[25] = {};
  KeccakF1600(state);
  KeccakF1600(state);
  std::thread([] {
    uint64_t other[25] = {};
    KeccakF1600(other);
  }).join();
  // The counter covers the whole process, so only the difference means anything: two permutations
  // here and one on the joined thread.
  EXPECT_EQ(Permutations() - before, 3u);
}

}  // namespace state::crypto::keccak
