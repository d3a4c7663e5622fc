// Word operations on random operands against straight-line bounds on four
// limbs: unsigned __int128 carry chains for ADD, SUB, MUL and the shifts,
// GMP's mpn layer for the division family (mpn_tdiv_qr, also reducing the
// mpn_add_n sum and the mpn_mul_n product), square-and-multiply over the MUL
// bound for EXP. The BigInt conversions run against mpz_export/mpz_import of
// the 32 bytes. Counter: allocations per operation.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/math/bigint.h"
#include "common/u256/arithmetic.h"
#include "common/u256/bitwise.h"
#include "common/u256/convert.h"
#include "common/u256/division.h"
#include "testutil/alloc_counter.h"

namespace bench {

using state::common::math::BigInt;
using namespace state::common::u256;
using u128 = unsigned __int128;

// A power of two, so the operand index wraps with a mask.
constexpr size_t kOperands = 1024;

struct Operands {
  std::vector<Uint256> a, b, c;
};

Uint256 Random(std::mt19937_64& rng) { return Uint256(rng(), rng(), rng(), rng()); }

// Divisors and moduli of every length (never 0), so quotients of one to
// eight limbs all occur.
Uint256 RandomDivisor(std::mt19937_64& rng) {
  Uint256 d = Shr(Uint256(rng() % 256), Random(rng));
  return IsZero(d) ? Uint256(1) : d;
}

// kOperands tuples drawn by the three generators from a fixed seed.
template <class A, class B, class C>
Operands Make(uint64_t seed, A a, B b, C c) {
  std::mt19937_64 rng(seed);
  Operands o;
  for (size_t i = 0; i < kOperands; ++i) {
    o.a.push_back(a(rng));
    o.b.push_back(b(rng));
    o.c.push_back(c(rng));
  }
  return o;
}

Uint256 Unused(std::mt19937_64&) { return Uint256(); }

// a, b: full words; c: a modulus of any length.
const Operands& Arithmetic() {
  static const Operands ops = Make(1, Random, Random, RandomDivisor);
  return ops;
}

// a: a full dividend, b: a divisor of any length, for DIV and MOD.
const Operands& Division() {
  static const Operands ops = Make(2, Random, RandomDivisor, Unused);
  return ops;
}

// The same magnitudes with random signs, for SDIV.
const Operands& SignedDivision() {
  static const Operands ops = [] {
    std::mt19937_64 rng(3);
    Operands o = Division();
    for (size_t i = 0; i < kOperands; ++i) {
      if (rng() % 2) o.a[i] = Negate(Shr(Uint256(1), o.a[i]));
      if (rng() % 2) o.b[i] = Negate(Shr(Uint256(1), o.b[i]));
    }
    return o;
  }();
  return ops;
}

// a: a shift of 0 to 259, b: the word, negative half of the time.
const Operands& Shifts() {
  static const Operands ops =
      Make(4, [](std::mt19937_64& rng) { return Uint256(rng() % 260); }, Random, Unused);
  return ops;
}

// Calls f(i) once per iteration, i cycling over the operand tuples.
template <class F>
void Run(benchmark::State& st, F f) {
  const uint64_t before = state::testutil::Allocations();
  size_t i = 0;
  for (auto _ : st) {
    f(i);
    i = (i + 1) & (kOperands - 1);
  }
  st.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(state::testutil::Allocations() - before), benchmark::Counter::kAvgIterations);
}

template <class F>
void RunBinary(benchmark::State& st, const Operands& o, F f) {
  Run(st, [&](size_t i) {
    Uint256 r = f(o.a[i], o.b[i], o.c[i]);
    benchmark::DoNotOptimize(r);
  });
}

// ---- the straight-line bounds

Uint256 PeerAdd(const Uint256& a, const Uint256& b) {
  Uint256 r;
  u128 t = static_cast<u128>(a[0]) + b[0];
  r[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[1]) + b[1] + static_cast<uint64_t>(t >> 64);
  r[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[2]) + b[2] + static_cast<uint64_t>(t >> 64);
  r[2] = static_cast<uint64_t>(t);
  r[3] = a[3] + b[3] + static_cast<uint64_t>(t >> 64);
  return r;
}

Uint256 PeerSub(const Uint256& a, const Uint256& b) {
  Uint256 r;
  u128 t = static_cast<u128>(a[0]) - b[0];
  r[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[1]) - b[1] - (static_cast<uint64_t>(t >> 64) & 1);
  r[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[2]) - b[2] - (static_cast<uint64_t>(t >> 64) & 1);
  r[2] = static_cast<uint64_t>(t);
  r[3] = a[3] - b[3] - (static_cast<uint64_t>(t >> 64) & 1);
  return r;
}

Uint256 PeerMul(const Uint256& a, const Uint256& b) {
  // Column by column, only the products that reach the low 256 bits.
  u128 t;
  uint64_t r0, r1, r2, r3, c;
  t = static_cast<u128>(a[0]) * b[0];
  r0 = static_cast<uint64_t>(t);
  c = static_cast<uint64_t>(t >> 64);
  t = static_cast<u128>(a[1]) * b[0] + c;
  r1 = static_cast<uint64_t>(t);
  c = static_cast<uint64_t>(t >> 64);
  t = static_cast<u128>(a[2]) * b[0] + c;
  r2 = static_cast<uint64_t>(t);
  r3 = a[3] * b[0] + static_cast<uint64_t>(t >> 64);
  t = static_cast<u128>(a[0]) * b[1] + r1;
  r1 = static_cast<uint64_t>(t);
  c = static_cast<uint64_t>(t >> 64);
  t = static_cast<u128>(a[1]) * b[1] + r2 + c;
  r2 = static_cast<uint64_t>(t);
  r3 += a[2] * b[1] + static_cast<uint64_t>(t >> 64);
  t = static_cast<u128>(a[0]) * b[2] + r2;
  r2 = static_cast<uint64_t>(t);
  r3 += a[1] * b[2] + static_cast<uint64_t>(t >> 64);
  r3 += a[0] * b[3];
  return {r0, r1, r2, r3};
}

Uint256 PeerExp(Uint256 base, const Uint256& e) {
  Uint256 r(1);
  for (unsigned i = 0, n = BitLen(e); i < n; ++i) {
    if ((e[i / 64] >> (i % 64)) & 1) r = PeerMul(r, base);
    base = PeerMul(base, base);
  }
  return r;
}

// The funnel of limbs hi:lo shifted left by s bits, keeping the high limb;
// s = 0 gives hi.
inline uint64_t Funnel(uint64_t hi, uint64_t lo, unsigned s) {
  return static_cast<uint64_t>(((static_cast<u128>(hi) << 64) | lo) >> (64 - s));
}

Uint256 PeerShl(const Uint256& shift, const Uint256& x) {
  if ((shift[1] | shift[2] | shift[3]) != 0 || shift[0] >= 256) return {};
  const unsigned s = shift[0] % 64;
  switch (shift[0] / 64) {
    case 0:
      return {x[0] << s, Funnel(x[1], x[0], s), Funnel(x[2], x[1], s), Funnel(x[3], x[2], s)};
    case 1: return {0, x[0] << s, Funnel(x[1], x[0], s), Funnel(x[2], x[1], s)};
    case 2: return {0, 0, x[0] << s, Funnel(x[1], x[0], s)};
    default: return {0, 0, 0, x[0] << s};
  }
}

Uint256 PeerSar(const Uint256& shift, const Uint256& x) {
  const uint64_t fill = static_cast<uint64_t>(static_cast<int64_t>(x[3]) >> 63);
  if ((shift[1] | shift[2] | shift[3]) != 0 || shift[0] >= 256) return {fill, fill, fill, fill};
  const unsigned s = shift[0] % 64;
  // Limb i of the result is the funnel of source limbs i + k + 1 : i + k.
  auto at = [&](size_t i) { return i < 4 ? x[i] : fill; };
  auto limb = [&](size_t i, size_t k) {
    return static_cast<uint64_t>(((static_cast<u128>(at(i + k + 1)) << 64) | at(i + k)) >> s);
  };
  switch (shift[0] / 64) {
    case 0: return {limb(0, 0), limb(1, 0), limb(2, 0), limb(3, 0)};
    case 1: return {limb(0, 1), limb(1, 1), limb(2, 1), fill};
    case 2: return {limb(0, 2), limb(1, 2), fill, fill};
    default: return {limb(0, 3), fill, fill, fill};
  }
}

mp_size_t Size(const mp_limb_t* x, mp_size_t n) {
  while (n > 0 && x[n - 1] == 0) --n;
  return n;
}

// u mod d (and u / d into q when asked) with mpn_tdiv_qr, whose dividend must
// be at least as long as the divisor.
Uint256 PeerDivRem(const mp_limb_t* u, mp_size_t un, const Uint256& d, Uint256* q) {
  const mp_size_t dn = Size(d.data(), 4);
  un = Size(u, un);
  Uint256 r;
  if (dn == 0) return r;
  if (un < dn) {
    std::memcpy(r.data(), u, static_cast<size_t>(un) * 8);
    if (q != nullptr) *q = Uint256();
    return r;
  }
  mp_limb_t ql[8];
  mpn_tdiv_qr(ql, r.data(), 0, u, un, d.data(), dn);
  if (q != nullptr) {
    *q = Uint256();
    std::memcpy(q->data(), ql, static_cast<size_t>(un - dn + 1) * 8);
  }
  return r;
}

Uint256 PeerDiv(const Uint256& a, const Uint256& b) {
  Uint256 q;
  PeerDivRem(a.data(), 4, b, &q);
  return q;
}

Uint256 PeerMod(const Uint256& a, const Uint256& b) { return PeerDivRem(a.data(), 4, b, nullptr); }

Uint256 PeerNeg(const Uint256& a) { return PeerSub(Uint256(), a); }

Uint256 PeerSDiv(const Uint256& a, const Uint256& b) {
  const bool na = (a[3] >> 63) != 0;
  const bool nb = (b[3] >> 63) != 0;
  Uint256 q = PeerDiv(na ? PeerNeg(a) : a, nb ? PeerNeg(b) : b);
  return na != nb ? PeerNeg(q) : q;
}

Uint256 PeerAddMod(const Uint256& a, const Uint256& b, const Uint256& m) {
  mp_limb_t s[5];
  s[4] = mpn_add_n(s, a.data(), b.data(), 4);
  return PeerDivRem(s, 5, m, nullptr);
}

Uint256 PeerMulMod(const Uint256& a, const Uint256& b, const Uint256& m) {
  mp_limb_t p[8];
  mpn_mul_n(p, a.data(), b.data(), 4);
  return PeerDivRem(p, 8, m, nullptr);
}

// ---- the benchmarks

#define WORD_BENCH(Name, Data, Ours, Peer)                                                \
  void BM_##Name(benchmark::State& st) {                                                  \
    RunBinary(st, Data(), [](const Uint256& a, const Uint256& b, const Uint256& c) {      \
      (void)c;                                                                            \
      return Ours;                                                                        \
    });                                                                                   \
  }                                                                                       \
  void BM_##Name##_peer(benchmark::State& st) {                                           \
    RunBinary(st, Data(), [](const Uint256& a, const Uint256& b, const Uint256& c) {      \
      (void)c;                                                                            \
      return Peer;                                                                        \
    });                                                                                   \
  }                                                                                       \
  BENCHMARK(BM_##Name);                                                                   \
  BENCHMARK(BM_##Name##_peer)

WORD_BENCH(Add, Arithmetic, Add(a, b), PeerAdd(a, b));
WORD_BENCH(Sub, Arithmetic, Sub(a, b), PeerSub(a, b));
WORD_BENCH(Mul, Arithmetic, Mul(a, b), PeerMul(a, b));
WORD_BENCH(Div, Division, Div(a, b), PeerDiv(a, b));
WORD_BENCH(SDiv, SignedDivision, SDiv(a, b), PeerSDiv(a, b));
WORD_BENCH(Mod, Division, Mod(a, b), PeerMod(a, b));
WORD_BENCH(AddMod, Arithmetic, AddMod(a, b, c), PeerAddMod(a, b, c));
WORD_BENCH(MulMod, Arithmetic, MulMod(a, b, c), PeerMulMod(a, b, c));
WORD_BENCH(Exp, Arithmetic, Exp(a, b), PeerExp(a, b));
WORD_BENCH(Shl, Shifts, Shl(a, b), PeerShl(a, b));
WORD_BENCH(Sar, Shifts, Sar(a, b), PeerSar(a, b));

// BigInt -> word: ours reads the limbs, the peer exports 32 bytes and loads them.
std::vector<BigInt> Bigs() {
  std::vector<BigInt> v;
  for (const Uint256& x : Arithmetic().a) v.push_back(ToBig(x));
  return v;
}

void BM_FromBig(benchmark::State& st) {
  const std::vector<BigInt> v = Bigs();
  Run(st, [&](size_t i) {
    Uint256 r = FromBig(v[i]);
    benchmark::DoNotOptimize(r);
  });
}

void BM_FromBig_peer(benchmark::State& st) {
  const std::vector<BigInt> v = Bigs();
  Run(st, [&](size_t i) {
    uint8_t buf[32] = {};
    size_t n = 0;
    mpz_srcptr z = v[i].mpz().get_mpz_t();
    size_t len = (mpz_sizeinbase(z, 2) + 7) / 8;
    mpz_export(buf + (32 - len), &n, 1, 1, 1, 0, z);
    Uint256 r = FromBytes(buf);
    benchmark::DoNotOptimize(r);
  });
}

// word -> BigInt into a BigInt that is reused, as the machine does for a
// transfer's value: ours writes the limbs, the peer stores 32 bytes and imports them.
void BM_ToBig(benchmark::State& st) {
  const std::vector<Uint256>& v = Arithmetic().a;
  BigInt out = ToBig(Uint256::Max());
  Run(st, [&](size_t i) {
    ToBig(v[i], out);
    benchmark::DoNotOptimize(out.mpz().get_mpz_t()->_mp_d);
  });
}

void BM_ToBig_peer(benchmark::State& st) {
  const std::vector<Uint256>& v = Arithmetic().a;
  BigInt out = ToBig(Uint256::Max());
  Run(st, [&](size_t i) {
    std::array<uint8_t, 32> b = ToBytes(v[i]);
    mpz_import(out.mpz().get_mpz_t(), 32, 1, 1, 1, 0, b.data());
    benchmark::DoNotOptimize(out.mpz().get_mpz_t()->_mp_d);
  });
}

BENCHMARK(BM_FromBig);
BENCHMARK(BM_FromBig_peer);
BENCHMARK(BM_ToBig);
BENCHMARK(BM_ToBig_peer);

}  // namespace bench
