// BLAKE2b against libb2: the compression function at 12 rounds against
// libb2 hashing one 128-byte block (one compression plus its set-up and
// finish), and the digest on short and long inputs. The time per round of
// each implementation of f at a million rounds has no peer.
#include <benchmark/benchmark.h>
#include <blake2.h>

#include <string>
#include <vector>

#include "crypto/blake2b/blake2b.h"
#include "crypto/blake2b/implementation.h"

namespace {

namespace b2 = state::crypto::blake2b;

struct Init {
  Init() { b2::Init(); }
} init;

std::vector<uint8_t> Input(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

// f as the precompile calls it: one block, 12 rounds, final.
void BM_F12(benchmark::State& st) {
  std::array<uint64_t, 8> h = b2::iv;
  std::array<uint64_t, 16> m{};
  for (size_t i = 0; i < m.size(); ++i) m[i] = i * 0x9e3779b97f4a7c15;
  for (auto _ : st) {
    b2::f(h, m, 128, 0, ~uint64_t{0}, 12);
    benchmark::DoNotOptimize(h);
  }
}

void BM_F12_peer(benchmark::State& st) {
  const std::vector<uint8_t> in = Input(128);
  uint8_t out[64];
  for (auto _ : st) {
    ::blake2b(out, in.data(), nullptr, sizeof out, in.size(), 0);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Digest(benchmark::State& st) {
  const std::vector<uint8_t> in = Input(static_cast<size_t>(st.range(0)));
  auto [d, err] = b2::newDigest(64, {});
  std::vector<uint8_t> out;
  out.reserve(64);
  for (auto _ : st) {
    d->Reset();
    d->Write(in);
    out.clear();
    out = d->Sum(std::move(out));
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_Digest_peer(benchmark::State& st) {
  const std::vector<uint8_t> in = Input(static_cast<size_t>(st.range(0)));
  uint8_t out[64];
  for (auto _ : st) {
    blake2b_state s;
    blake2b_init(&s, sizeof out);
    blake2b_update(&s, in.data(), in.size());
    blake2b_final(&s, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

// The precompile's caller picks the round count: time per round of each form.
void BM_FRounds(benchmark::State& st, b2::Implementation impl) {
  if (!b2::Supported(impl)) {
    st.SkipWithError("not supported by this processor");
    return;
  }
  b2::ForceImplementation(impl);
  constexpr uint64_t kRounds = 1000000;
  std::array<uint64_t, 8> h = b2::iv;
  std::array<uint64_t, 16> m{};
  for (auto _ : st) {
    b2::f(h, m, 128, 0, ~uint64_t{0}, kRounds);
    benchmark::DoNotOptimize(h);
  }
  st.counters["per_round"] = benchmark::Counter(
      kRounds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  b2::Init();
}

BENCHMARK(BM_F12);
BENCHMARK(BM_F12_peer);
BENCHMARK(BM_Digest)->Arg(64)->Arg(128)->Arg(1024)->Arg(64 << 10);
BENCHMARK(BM_Digest_peer)->Arg(64)->Arg(128)->Arg(1024)->Arg(64 << 10);
BENCHMARK_CAPTURE(BM_FRounds, generic, b2::Implementation::kGeneric);
BENCHMARK_CAPTURE(BM_FRounds, sse4, b2::Implementation::kSSE4);
BENCHMARK_CAPTURE(BM_FRounds, avx, b2::Implementation::kAVX);
BENCHMARK_CAPTURE(BM_FRounds, avx2, b2::Implementation::kAVX2);

}  // namespace
