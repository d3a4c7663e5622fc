// HashData through the hasher pool against a fresh sponge per hash (the
// bound the pool is meant to beat or match), on one and on eight threads.
#include <benchmark/benchmark.h>

#include <array>

#include "common/hasher.h"
#include "crypto/keccak/keccak.h"

namespace {

std::array<uint8_t, 32> Input() {
  std::array<uint8_t, 32> in{};
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 13 + 1);
  return in;
}

void BM_HashData(benchmark::State& st) {
  auto in = Input();
  for (auto _ : st) {
    auto [h, err] = state::common::HashData(in);
    benchmark::DoNotOptimize(h);
    benchmark::DoNotOptimize(err);
  }
}

void BM_HashData_peer(benchmark::State& st) {
  auto in = Input();
  for (auto _ : st) {
    auto d = state::crypto::keccak::Keccak256(in);
    benchmark::DoNotOptimize(d);
  }
}

BENCHMARK(BM_HashData)->Threads(1)->Threads(8);
BENCHMARK(BM_HashData_peer)->Threads(1)->Threads(8);

}  // namespace
