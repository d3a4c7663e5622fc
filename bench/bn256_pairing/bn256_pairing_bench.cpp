// The alt_bn128 pairing: PairingCheck of 1, 2 and 4 pairs, one Miller loop
// and one final exponentiation. No Debian package pairs on this curve, so
// each stands beside a bound: a loop of as many field multiplications as it
// makes, which shows what the rest of the tower's code costs.
//
// The counts below come from a build with -DSTATE_BN256_COUNT_MULS=ON, which
// counts gfpMul calls; in that build each benchmark checks its count and
// fails when the code has drifted from it. Every benchmark fails when its
// operation allocates.
//
// The "cycles" counter is the thread's CPU time per iteration at the
// processor's nominal clock (the time-stamp counter's rate), so a loaded
// machine that deschedules the benchmark does not inflate it.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "bench/bn256_field/precheck.h"
#include "crypto/bn256/bn256.h"
#include "crypto/bn256/optate.h"

namespace {

using namespace state::crypto::bn256;

constexpr int kMiller = 11743;
constexpr int kFinalExponentiation = 19438;
// PairingCheck of 1, 2 and 4 pairs.
constexpr int kPairingCheck[] = {0, 31278, 43118, 0, 66796};

struct Env {
  std::vector<G1> a;
  std::vector<G2> b;
  gfP12 millerValue;
  Env() {
    Init();
    // Two pairs whose pairings cancel, twice; the points affine, as decoding
    // leaves them.
    for (int i = 0; i < 2; ++i) {
      G1 p;
      p.ScalarBaseMult(BigInt(0x1234567 + i)).Marshal();
      G2 q;
      q.ScalarBaseMult(*BigInt::FromString("9f2e8d7c6b5a49382716051a2b3c4d5e6f7081", 16));
      q.Marshal();
      G1 neg;
      neg.Neg(p).Marshal();
      a.insert(a.end(), {p, neg});
      b.insert(b.end(), {q, q});
    }
    millerValue = miller(b[0].p, a[0].p);
  }
};

const Env& E() {
  static const Env* env = new Env();
  return *env;
}

// Cycles per second of the time-stamp counter, measured once against the
// steady clock.
double TscHz() {
  static const double hz = [] {
    auto t0 = std::chrono::steady_clock::now();
    uint64_t c0 = __rdtsc();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(50)) {
    }
    uint64_t c1 = __rdtsc();
    std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
    return static_cast<double>(c1 - c0) / s.count();
  }();
  return hz;
}

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs f in the timed loop and adds the cycles counter.
template <class F>
void Timed(benchmark::State& st, F&& f) {
  double hz = TscHz();
  double start = ThreadSeconds();
  for (auto _ : st) f();
  double seconds = ThreadSeconds() - start;
  st.counters["cycles"] = seconds * hz / static_cast<double>(st.iterations());
}

// A chain of `muls` field multiplications.
void MulChain(benchmark::State& st, int muls) {
  gfP c = newGFp(0x123456789abcdef), b = newGFp(-987654321);
  Timed(st, [&] {
    for (int i = 0; i < muls; ++i) gfpMul(c, c, b);
    benchmark::DoNotOptimize(c);
  });
}

// Argument: the number of pairs.
void BM_PairingCheck(benchmark::State& st) {
  const Env& env = E();
  std::span<const G1> a(env.a.data(), st.range(0));
  std::span<const G2> b(env.b.data(), st.range(0));
  bool ok = false;
  if (!Precheck(st, kPairingCheck[st.range(0)], [&] { ok = PairingCheck(a, b); })) return;
  if (ok != (st.range(0) % 2 == 0)) {
    st.SkipWithError("wrong result");
    return;
  }
  Timed(st, [&] {
    bool r = PairingCheck(a, b);
    benchmark::DoNotOptimize(r);
  });
}
void BM_PairingCheck_peer(benchmark::State& st) { MulChain(st, kPairingCheck[st.range(0)]); }

void BM_Miller(benchmark::State& st) {
  const Env& env = E();
  gfP12 m;
  if (!Precheck(st, kMiller, [&] { m = miller(env.b[0].p, env.a[0].p); })) return;
  Timed(st, [&] {
    m = miller(env.b[0].p, env.a[0].p);
    benchmark::DoNotOptimize(m);
  });
}
void BM_Miller_peer(benchmark::State& st) { MulChain(st, kMiller); }

void BM_FinalExponentiation(benchmark::State& st) {
  const Env& env = E();
  gfP12 e;
  if (!Precheck(st, kFinalExponentiation, [&] { e = finalExponentiation(env.millerValue); }))
    return;
  Timed(st, [&] {
    e = finalExponentiation(env.millerValue);
    benchmark::DoNotOptimize(e);
  });
}
void BM_FinalExponentiation_peer(benchmark::State& st) { MulChain(st, kFinalExponentiation); }

BENCHMARK(BM_PairingCheck)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairingCheck_peer)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Miller)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Miller_peer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinalExponentiation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinalExponentiation_peer)->Unit(benchmark::kMicrosecond);

}  // namespace
