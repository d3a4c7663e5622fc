// Every word operation against its GMP model (word_testing.h) over boundary
// operands, random operands and divisors built to break a long division; the
// long division itself on dividends of 4, 5 and 8 limbs.
//
// U256_ITERATIONS sets the number of random rounds (default 3000; run with a
// million for a long check), U256_SEED replays a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "common/u256/arithmetic.h"
#include "common/u256/bitwise.h"
#include "common/u256/division.h"
#include "common/u256/uint256.h"
#include "common/u256/word_testing.h"
#include "testutil/alloc_counter.h"

namespace state::common::u256 {
namespace {

using math::BigInt;
using testing::Boundaries;
using testing::ModelOf;
using testing::Neg;
using testing::Op;
using testing::Ops;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* e = std::getenv(name);
  return e != nullptr && *e != '\0' ? std::strtoull(e, nullptr, 10) : fallback;
}

class Differential : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = EnvNumber("U256_SEED", std::random_device()());
    iterations_ = EnvNumber("U256_ITERATIONS", 3000);
    std::printf("seed %llu, %llu iterations\n", static_cast<unsigned long long>(seed_),
                static_cast<unsigned long long>(iterations_));
    rng_.seed(seed_);
  }

  // Checks one operation on one tuple; false after a mismatch.
  bool Check(const Op& op, const Uint256& a, const Uint256& b, const Uint256& c) {
    Uint256 got = op.ours(a, b, c);
    Uint256 want = testing::WordOf(op.model(ModelOf(a), ModelOf(b), ModelOf(c)));
    if (got == want) return true;
    ADD_FAILURE() << op.name << " a=" << ::testing::PrintToString(a)
                  << " b=" << ::testing::PrintToString(b) << " c=" << ::testing::PrintToString(c)
                  << ": got " << ::testing::PrintToString(got) << ", want "
                  << ::testing::PrintToString(want) << " (seed " << seed_ << ")";
    return false;
  }

  uint64_t Limb() {
    switch (rng_() % 5) {
      case 0: return 0;
      case 1: return 1;
      case 2: return ~0ull;
      case 3: return 1ull << 63;
      default: return rng_();
    }
  }

  // A random word of one of several shapes.
  Uint256 Word() {
    Uint256 x(rng_(), rng_(), rng_(), rng_());
    switch (rng_() % 6) {
      case 0: return x;
      case 1: {  // 1 to 4 significant limbs
        for (size_t i = 1 + rng_() % 4; i < Uint256::kLimbs; ++i) x[i] = 0;
        return x;
      }
      case 2: return Shr(Uint256(rng_() % 256), x);  // any bit length
      case 3: return Uint256(Limb(), Limb(), Limb(), Limb());
      case 4: return Boundaries()[rng_() % Boundaries().size()];
      default: return rng_() % 2 ? Neg(rng_() % 1000) : Uint256(rng_() % 1000);
    }
  }

  // A divisor of a shape that hand-written long division gets wrong, some of
  // them built from the dividend u.
  Uint256 Divisor(const Uint256& u) {
    Uint256 x(rng_(), rng_(), rng_(), rng_());
    const size_t m = 1 + rng_() % 4;  // significant limbs
    for (size_t i = m; i < Uint256::kLimbs; ++i) x[i] = 0;
    switch (rng_() % 9) {
      case 0: x[m - 1] = 1; return x;                          // top limb 1
      case 1: x[m - 1] = 1 + rng_() % 255; return x;          // small top limb
      case 2: return Shr(Uint256(256 - 64 * m), Uint256::Max());  // all limbs 0xff..f
      case 3: return Add(u, Uint256(1 + rng_() % 3));        // just above the dividend
      case 4: return Sub(u, Uint256(rng_() % 3));            // the dividend or just below
      case 5: return Uint256(rng_());                         // one limb
      case 6: return Uint256(rng_(), rng_(), 0, 0);           // two limbs
      case 7:  // normalised with a zero second limb: the estimate often needs the add-back
        if (m >= 3) {
          x[m - 1] |= 1ull << 63;
          x[m - 2] = 0;
        }
        return x;
      default: return x;
    }
  }

  // The long division on its own, with dividends built as q * v + r so that
  // the quotient estimate lands on its corrections: q times the divisor with
  // its low limbs cleared (the estimate is then one too large and is added
  // back), and remainders at 0, v - 1 and random.
  template <size_t N>
  void DivisionCore() {
    for (uint64_t it = 0; it < iterations_; ++it) {
      const Uint256 v = Divisor(Uint256(rng_(), rng_(), rng_(), rng_()));
      if (IsZero(v)) continue;
      const mpz_class mv = ModelOf(v).mpz();
      mpz_class q = 0;
      for (size_t i = 0; i < N; ++i) q = (q << 64) + mpz_class(static_cast<unsigned long>(rng_()));
      q >>= static_cast<unsigned long>(rng_() % (64 * N));
      mpz_class base = mv;
      if (rng_() % 2) {  // clear all but the top two limbs of the divisor
        size_t bits = mpz_sizeinbase(mv.get_mpz_t(), 2);
        if (bits > 128) base = (mv >> static_cast<unsigned long>(bits - 128)) << static_cast<unsigned long>(bits - 128);
      }
      mpz_class u = q * base;
      switch (rng_() % 3) {
        case 0: break;
        case 1: u += mv - 1; break;
        default: u += mpz_class(static_cast<unsigned long>(rng_())) % mv; break;
      }
      mpz_fdiv_r_2exp(u.get_mpz_t(), u.get_mpz_t(), 64 * N);  // N limbs

      uint64_t ul[N];
      for (size_t i = 0; i < N; ++i) ul[i] = mpz_getlimbn(u.get_mpz_t(), i);
      uint64_t ql[N];
      const Uint256 r = detail::DivRem(ul, v, ql);

      mpz_class want_q;
      mpz_class want_r;
      mpz_tdiv_qr(want_q.get_mpz_t(), want_r.get_mpz_t(), u.get_mpz_t(), mv.get_mpz_t());
      mpz_class got_q = 0;
      for (size_t i = N; i-- > 0;) got_q = (got_q << 64) + mpz_class(static_cast<unsigned long>(ql[i]));
      if (got_q != want_q || ModelOf(r).mpz() != want_r) {
        ADD_FAILURE() << N << "-limb dividend 0x" << u.get_str(16) << " divisor 0x"
                      << mv.get_str(16) << ": got q=0x" << got_q.get_str(16) << " r=0x"
                      << ModelOf(r).Text(16) << ", want q=0x" << want_q.get_str(16) << " r=0x"
                      << want_r.get_str(16) << " (seed " << seed_ << ")";
        return;
      }
    }
  }

  uint64_t seed_ = 0;
  uint64_t iterations_ = 0;
  std::mt19937_64 rng_;
};

TEST_F(Differential, BoundaryOperands) {
  const std::vector<Uint256>& v = Boundaries();
  for (const Op& op : Ops()) {
    bool ok = true;
    for (size_t i = 0; ok && i < v.size(); ++i) {
      for (size_t j = 0; ok && j < (op.arity >= 2 ? v.size() : 1); ++j) {
        for (size_t k = 0; ok && k < (op.arity >= 3 ? v.size() : 1); ++k) {
          ok = Check(op, v[i], v[j], v[k]);
        }
      }
    }
  }
}

TEST_F(Differential, RandomOperands) {
  for (uint64_t it = 0; it < iterations_; ++it) {
    const Uint256 a = Word();
    const Uint256 b = rng_() % 2 ? Divisor(a) : Word();
    // A sum or product of a and b is the dividend of ADDMOD and MULMOD.
    const Uint256 c = rng_() % 2 ? Divisor(rng_() % 2 ? a : b) : Word();
    for (const Op& op : Ops()) {
      if (!Check(op, a, b, c)) return;
    }
  }
}

TEST_F(Differential, LongDivision) {
  DivisionCore<4>();
  DivisionCore<5>();
  DivisionCore<8>();
}

// The reciprocals behind the quotient estimates, against their definition,
// with low limbs that land on the boundaries of their correction steps.
TEST_F(Differential, Reciprocals) {
  const mpz_class two64 = mpz_class(1) << 64;
  for (uint64_t it = 0; it < iterations_; ++it) {
    const uint64_t d1 = rng_() | (1ull << 63);
    const uint64_t v1 = detail::Reciprocal(d1);
    mpz_class want1 = ((mpz_class(1) << 128) - 1) / mpz_class(static_cast<unsigned long>(d1)) - two64;
    ASSERT_EQ(mpz_class(static_cast<unsigned long>(v1)), want1) << std::hex << d1;

    uint64_t d0;
    switch (rng_() % 4) {
      case 0: d0 = 0; break;
      case 1: d0 = ~0ull; break;
      case 2: d0 = d1 - d1 * v1; break;  // d1 * v1 + d0 wraps onto d1 exactly
      default: d0 = rng_(); break;
    }
    const mpz_class d = mpz_class(static_cast<unsigned long>(d1)) * two64 +
                        mpz_class(static_cast<unsigned long>(d0));
    mpz_class want = ((mpz_class(1) << 192) - 1) / d - two64;
    ASSERT_EQ(mpz_class(static_cast<unsigned long>(detail::Reciprocal3By2(d1, d0))), want)
        << std::hex << d1 << ":" << d0 << " (seed " << std::dec << seed_ << ")";
  }
}

TEST_F(Differential, NoOperationAllocates) {
  const Uint256 a = Word();
  const Uint256 b = Divisor(a);
  const Uint256 c = Divisor(b);
  for (const Op& op : Ops()) {
    Uint256 sink;
    testutil::AllocStats s = testutil::CountAllocations([&] { sink = op.ours(a, b, c); });
    EXPECT_EQ(s.allocs, 0u) << op.name;
  }
}

}  // namespace
}  // namespace state::common::u256
