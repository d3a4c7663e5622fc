// Binding a block's fork flags into a context and reading one back, as the
// intra-block state does per flushed account: the one-link binding against
// ten single-key links, the form it replaces.
#include <benchmark/benchmark.h>

#include <array>

#include "params/eip_ctx.h"
#include "params/networks.h"

namespace {

using state::common::Background;
using state::common::Context;
using state::params::BigInt;
using state::params::configKey;
using state::params::ConfigValue;

// range(0): flag reads per binding (accounts flushed per transaction).
void BM_ForkFlags(benchmark::State& st) {
  const auto& config = state::params::MainnetChainConfig();
  const BigInt block(9000000);
  for (auto _ : st) {
    Context ctx = config.WithEIPsFlags(Background(), block);
    for (int64_t i = 0; i < st.range(0); ++i) {
      benchmark::DoNotOptimize(state::params::GetForkFlag(ctx, state::params::IsEIP158Enabled));
    }
  }
}

void BM_ForkFlags_peer(benchmark::State& st) {
  const auto& config = state::params::MainnetChainConfig();
  const BigInt block(9000000);
  for (auto _ : st) {
    const std::array<ConfigValue, 10> values{
        config.IsHomestead(block),      config.IsEIP150(block),
        config.IsEIP155(block),         config.IsEIP158(block),
        config.IsEIP2027(block),        config.IsByzantium(block),
        config.IsConstantinople(block), config.IsPetersburg(block),
        config.IsEWASM(block),          ConfigValue(std::optional<BigInt>(block))};
    Context ctx = Background();
    for (int64_t k = 0; k < 10; ++k) ctx = state::common::WithValue(ctx, configKey, k, values[k]);
    for (int64_t i = 0; i < st.range(0); ++i) {
      benchmark::DoNotOptimize(state::params::GetForkFlag(ctx, state::params::IsEIP158Enabled));
    }
  }
}

BENCHMARK(BM_ForkFlags)->Arg(1)->Arg(16);
BENCHMARK(BM_ForkFlags_peer)->Arg(1)->Arg(16);

}  // namespace
