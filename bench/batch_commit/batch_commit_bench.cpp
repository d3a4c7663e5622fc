// A batch commit of 100000 entries over four buckets (sorted by key alone, so
// the buckets interleave into many runs, one store multi-put each) against
// the same pairs written by one store transaction with one multi-put per
// bucket. Both run on in-memory stores, so the figure is the commit's own
// work, not the disk's. Freed memory stays in the process and a fixed
// iteration count is used, so that neither benchmark pays the kernel's page
// faults for memory the previous iteration gave back (they dominated both
// figures, in whichever order the benchmarks ran).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ethdb/birch_database.h"
#include "ethdb/birch_store.h"

namespace {

using namespace state::ethdb;
namespace birch = state::birch;

const std::array<Bytes, 4> kBuckets = {Bytes{'C', 'S', 'T'}, Bytes{'h', 'A', 'T'},
                                       Bytes{'h', 'S', 'T'}, Bytes{'C', 'O', 'D', 'E'}};

struct Entry {
  size_t bucket;
  Bytes key, value;
};

// Keeps freed memory in the process (see the top of the file).
const bool kKeepMemory = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

std::vector<Entry> MakeEntries(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<Entry> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i].bucket = i % kBuckets.size();
    out[i].key.resize(32);
    out[i].value.resize(32);
    for (auto& b : out[i].key) b = static_cast<uint8_t>(rng());
    for (auto& b : out[i].value) b = static_cast<uint8_t>(rng());
  }
  return out;
}

// Runs of one bucket once every entry is sorted by key alone.
size_t BucketRuns(std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
  });
  size_t runs = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    runs += i == 0 || entries[i].bucket != entries[i - 1].bucket;
  }
  return runs;
}

void BM_BatchCommit(benchmark::State& state) {
  const auto entries = MakeEntries(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto db = NewMemDatabase();
    auto batch = db->NewBatch();
    for (const auto& e : entries) batch->Put(kBuckets[e.bucket], e.key, e.value);
    state.ResumeTiming();
    auto [n, err] = batch->Commit();
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(n);
    state.PauseTiming();
    db->Close();
    state.ResumeTiming();
  }
  state.counters["bucket_runs"] = static_cast<double>(BucketRuns(entries));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchCommit)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_BatchCommit_peer(benchmark::State& state) {
  const auto entries = MakeEntries(static_cast<size_t>(state.range(0)));
  // Per bucket, the pairs in key order: what one multi-put per bucket needs.
  std::array<std::map<std::string, const Bytes*>, 4> sorted;
  for (const auto& e : entries) sorted[e.bucket][std::string(AsText(e.key))] = &e.value;
  std::array<std::vector<Value>, 4> pairs;
  for (size_t b = 0; b < 4; ++b) {
    for (const auto& [k, v] : sorted[b]) {
      pairs[b].push_back(AsBytes(k));
      pairs[b].push_back(ByteView(*v));
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto db = NewMemDatabase();
    state.ResumeTiming();
    Error err = db->KV()->Update([&](birch::Tx& tx) -> Error {
      for (size_t b = 0; b < 4; ++b) {
        auto [bucket, berr] = store::Ensure(tx, kBuckets[b]);
        if (berr) return berr;
        if (Error merr = store::MultiPut(*bucket, pairs[b])) return merr;
      }
      return Error();
    });
    if (err) state.SkipWithError(err.Message().c_str());
    state.PauseTiming();
    db->Close();
    state.ResumeTiming();
  }
  state.counters["bucket_runs"] = 4;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchCommit_peer)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
