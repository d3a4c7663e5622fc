// Taking and handing back pooled byte buffers against allocating and freeing
// an array of the same size, on one and on eight threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "common/pool/chunks.h"

namespace {

using state::common::pool::ByteBuffer;
using state::common::pool::GetBuffer;
using state::common::pool::PutBuffer;

void BM_GetPutBuffer(benchmark::State& st) {
  state::common::pool::Init();
  auto size = static_cast<uint64_t>(st.range(0));
  for (auto _ : st) {
    std::unique_ptr<ByteBuffer> b = GetBuffer(size);
    (*b)[0] = 1;  // the caller writes what it reads
    benchmark::DoNotOptimize(b->data());
    PutBuffer(std::move(b));
  }
}

void BM_GetPutBuffer_peer(benchmark::State& st) {
  auto size = static_cast<size_t>(st.range(0));
  for (auto _ : st) {
    std::unique_ptr<uint8_t[]> b(new uint8_t[size]);
    b[0] = 1;
    benchmark::DoNotOptimize(b.get());
  }
}

BENCHMARK(BM_GetPutBuffer)->Arg(32)->Arg(256)->Arg(4096)->Arg(16384)->Threads(1)->Threads(8);
BENCHMARK(BM_GetPutBuffer_peer)->Arg(32)->Arg(256)->Arg(4096)->Arg(16384)->Threads(1)->Threads(8);

}  // namespace
