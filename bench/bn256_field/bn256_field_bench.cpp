// alt_bn128 arithmetic. The field multiplication on both paths beside GMP's
// product and division of the same operands; then the tower and group
// operations, each beside a bound: a loop of as many field multiplications
// as the operation makes, which shows what the rest of its code costs.
//
// The counts below come from a build with -DSTATE_BN256_COUNT_MULS=ON, which
// counts gfpMul calls; in that build each benchmark checks its count and
// fails when the code has drifted from it.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <vector>

#include "bench/bn256_field/precheck.h"
#include "crypto/bn256/bn256.h"
#include "crypto/bn256/gfp12.h"

namespace {

using namespace state::crypto::bn256;

constexpr int kGfP12Mul = 96;
constexpr int kGfP12Square = 48;
constexpr int kG1ScalarMult = 2518;
constexpr int kG2Unmarshal = 10005;

struct Env {
  gfP a, b;
  gfP12 x, y;
  G1 point;
  BigInt scalar;
  std::array<uint8_t, 128> g2;
  Env() {
    Init();
    a = newGFp(0x123456789abcdef);
    b = newGFp(-987654321);
    for (int i = 0; i < 5; ++i) gfpMul(a, a, a), gfpMul(b, b, a);
    gfP2 e2{a, b};
    gfP6 e6{e2, e2.MulXi(e2), e2.Square(e2)};
    x = {e6, gfP6().Square(e6)};
    y.Square(x);
    scalar =
        *BigInt::FromString("d8b1e8f5c0a4a3b5e0c7f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6", 16);
    point.ScalarBaseMult(BigInt(7));
    point.Marshal();  // affine
    G2 g;
    g.ScalarBaseMult(scalar);
    g2 = g.Marshal();
  }
};

const Env& E() {
  static const Env* env = new Env();
  return *env;
}

// A chain of `muls` field multiplications.
void MulChain(benchmark::State& st, int muls) {
  const Env& env = E();
  gfP c = env.a;
  for (auto _ : st) {
    for (int i = 0; i < muls; ++i) gfpMul(c, c, env.b);
    benchmark::DoNotOptimize(c);
  }
}

// Argument: 0 for the ordinary multiply, 1 for BMI2.
void BM_GfpMul(benchmark::State& st) {
  if (ForceBMI2ForTest(st.range(0) == 1) != (st.range(0) == 1)) {
    st.SkipWithError("no BMI2 on this processor");
    return;
  }
  const Env& env = E();
  gfP c = env.a;
  if (!Precheck(st, 1, [&] { gfpMul(c, c, env.b); })) return;
  for (auto _ : st) {
    gfpMul(c, c, env.b);
    benchmark::DoNotOptimize(c);
  }
  ForceBMI2ForTest(true);
}

// GMP: the 512-bit product, then its remainder modulo p.
void BM_GfpMul_peer(benchmark::State& st) {
  const Env& env = E();
  mp_limb_t c[4], b[4], p[4], t[8], q[5];
  for (int i = 0; i < 4; ++i) c[i] = env.a[i], b[i] = env.b[i], p[i] = p2[i];
  for (auto _ : st) {
    mpn_mul_n(t, c, b, 4);
    mpn_tdiv_qr(q, c, 0, t, 8, p, 4);
    benchmark::DoNotOptimize(c);
  }
}

void BM_GfP12Mul(benchmark::State& st) {
  const Env& env = E();
  gfP12 c = env.x;
  if (!Precheck(st, kGfP12Mul, [&] { c.Mul(c, env.y); })) return;
  for (auto _ : st) {
    c.Mul(c, env.y);
    benchmark::DoNotOptimize(c);
  }
}
void BM_GfP12Mul_peer(benchmark::State& st) { MulChain(st, kGfP12Mul); }

void BM_GfP12Square(benchmark::State& st) {
  const Env& env = E();
  gfP12 c = env.x;
  if (!Precheck(st, kGfP12Square, [&] { c.Square(c); })) return;
  for (auto _ : st) {
    c.Square(c);
    benchmark::DoNotOptimize(c);
  }
}
void BM_GfP12Square_peer(benchmark::State& st) { MulChain(st, kGfP12Square); }

void BM_G1ScalarMult(benchmark::State& st) {
  const Env& env = E();
  G1 out;
  if (!Precheck(
          st, kG1ScalarMult, [&] { out.ScalarMult(env.point, env.scalar); }, true))
    return;
  for (auto _ : st) {
    out.ScalarMult(env.point, env.scalar);
    benchmark::DoNotOptimize(out);
  }
}
void BM_G1ScalarMult_peer(benchmark::State& st) { MulChain(st, kG1ScalarMult); }

void BM_G2Unmarshal(benchmark::State& st) {
  const Env& env = E();
  G2 g;
  if (!Precheck(st, kG2Unmarshal, [&] { g.Unmarshal(env.g2); })) return;
  for (auto _ : st) {
    auto r = g.Unmarshal(env.g2);
    benchmark::DoNotOptimize(r);
  }
}
void BM_G2Unmarshal_peer(benchmark::State& st) { MulChain(st, kG2Unmarshal); }

BENCHMARK(BM_GfpMul)->Arg(0)->Arg(1);
BENCHMARK(BM_GfpMul_peer)->Arg(0)->Arg(1);
BENCHMARK(BM_GfP12Mul);
BENCHMARK(BM_GfP12Mul_peer);
BENCHMARK(BM_GfP12Square);
BENCHMARK(BM_GfP12Square_peer);
BENCHMARK(BM_G1ScalarMult);
BENCHMARK(BM_G1ScalarMult_peer);
BENCHMARK(BM_G2Unmarshal);
BENCHMARK(BM_G2Unmarshal_peer);

}  // namespace
