// The pairing allocates nothing: neither through operator new nor through
// GMP (whose integers the final exponentiation reads u from). Its own binary,
// since the counting operator new replaces the global one.
#include <gmp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "crypto/bn256/bn256.h"
#include "crypto/bn256/optate.h"
#include "testutil/alloc_counter.h"

namespace state::crypto::bn256 {
namespace {

std::atomic<uint64_t> gmpAllocs{0};

void* GmpAlloc(size_t n) {
  gmpAllocs.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n);
}
void* GmpRealloc(void* p, size_t, size_t n) {
  gmpAllocs.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, n);
}
void GmpFree(void* p, size_t) { std::free(p); }

TEST(PairingAllocTest, NothingAllocates) {
  Init();
  G1 p1, p2;
  p1.ScalarBaseMult(BigInt(12345));
  p2.ScalarBaseMult(BigInt(678)).Neg(p2);
  G2 q1, q2;
  q1.ScalarBaseMult(BigInt(678));
  q2.ScalarBaseMult(BigInt(12345));
  const G1 a[] = {p1, p2};
  const G2 b[] = {q1, q2};

  mp_set_memory_functions(GmpAlloc, GmpRealloc, GmpFree);
  bool ok = false;
  gfP12 m, e;
  auto stats = testutil::CountAllocations([&] {
    ok = PairingCheck(a, b);
    m = miller(q1.p, p1.p);
    e = finalExponentiation(m);
  });
  uint64_t gmp = gmpAllocs.load();
  mp_set_memory_functions(nullptr, nullptr, nullptr);

  EXPECT_TRUE(ok);
  EXPECT_FALSE(e.IsOne());
  EXPECT_EQ(stats.allocs, 0u);
  EXPECT_EQ(gmp, 0u);
}

}  // namespace
}  // namespace state::crypto::bn256
