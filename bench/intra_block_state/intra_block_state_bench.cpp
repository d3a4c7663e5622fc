// The intra-block state's hot paths against the bare map type it keeps them
// in (_peer), and the map choice itself: absl::flat_hash_map (ours) against
// std::unordered_map with the same hasher (_peer).
#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_map>

#include "core/state/intra_block_state.h"
#include "core/state/noop_writer.h"
#include "core/state/state_testing.h"

namespace {

using namespace state::core::state;
using state::common::Address;
using state::common::Hash;
using testing::Addr;
using testing::Word;

// Times slot reads, slot writes, balance reads, reverts and finalizing on an IntraBlockState, with
// the reads and writes set beside a bare map given the same keys in the same order. The state
// benchmarks fill a MapReader and, except for BM_FinalizeTx, read the entries once before the
// timed loop. The cycling loops step a counter that wraps at n, so the registered argument must be
// at least 1. The two map templates run one body over two map types with equal hashing, which
// leaves the map as the only difference.
const Address kA = Addr(0xa);

// A state with one cached account holding n read slots.
struct Warm {
  // Declared before s, which is constructed from it; members are built in this order and destroyed
  // in reverse, so the reader outlives the state.
  testing::MapReader reader;
  IntraBlockState s{reader};
  explicit Warm(uint64_t n) {
    reader.Put(kA, 5);
    for (uint64_t k = 0; k < n; ++k)
      reader.PutStorage(kA, 0, Word(k), state::core::state::Bytes{1});
    // Reads each slot once up front, so the timed loops start with the slots already visited.
    for (uint64_t k = 0; k < n; ++k) s.GetState(kA, Word(k));
  }
};

// Holds the same keys, Word(0) to Word(n - 1), that Warm reads, so a peer looks up what the state
// benchmark does.
Storage Slots(uint64_t n) {
  Storage m;
  for (uint64_t k = 0; k < n; ++k) m[Word(k)] = Word(1);
  return m;
}

void BM_GetState(benchmark::State& st) {
  const uint64_t n = st.range(0);
  Warm w(n);
  uint64_t k = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(w.s.GetState(kA, Word(k)));
    if (++k == n) k = 0;
  }
}

void BM_GetState_peer(benchmark::State& st) {
  const uint64_t n = st.range(0);
  Storage m = Slots(n);
  uint64_t k = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(m.find(Word(k))->second);
    if (++k == n) k = 0;
  }
}

void BM_SetState(benchmark::State& st) {
  const uint64_t n = st.range(0);
  Warm w(n);
  NoopWriter noop;
  const state::common::Context ctx;
  // v starts above the stored 1 and rises after each full pass, so a write always changes the
  // slot: with n = 16 the first 16 writes store 2 and the next 16 store 3.
  uint64_t k = 0, v = 2, i = 0;
  for (auto _ : st) {
    w.s.SetState(kA, Word(k), Word(v));
    if (++k == n) {
      k = 0;
      ++v;
    }
    // Keeps the journal at a working size; one account, flushed rarely.
    if (++i % 4096 == 0) (void)w.s.FinalizeTx(ctx, noop);
  }
}

void BM_SetState_peer(benchmark::State& st) {
  const uint64_t n = st.range(0);
  Storage m = Slots(n);
  uint64_t k = 0, v = 2;
  for (auto _ : st) {
    m.insert_or_assign(Word(k), Word(v));
    // Makes the compiler treat the map's memory as observed, so the store cannot be dropped.
    benchmark::ClobberMemory();
    if (++k == n) {
      k = 0;
      ++v;
    }
  }
}

void BM_GetBalance(benchmark::State& st) {
  const uint64_t n = st.range(0);
  testing::MapReader reader;
  for (uint64_t a = 0; a < n; ++a) reader.Put(Addr(a), static_cast<int64_t>(a));
  IntraBlockState s(reader);
  for (uint64_t a = 0; a < n; ++a) s.GetBalance(Addr(a));
  uint64_t a = 0;
  for (auto _ : st) {
    // GetBalance returns a reference; taking its address keeps the lookup alive without copying
    // the number.
    benchmark::DoNotOptimize(&s.GetBalance(Addr(a)));
    if (++a == n) a = 0;
  }
}

void BM_GetBalance_peer(benchmark::State& st) {
  const uint64_t n = st.range(0);
  // The balance sits behind a pointer and the loop fetches only that pointer, to match the address
  // taken in BM_GetBalance.
  FlatMap<Address, std::unique_ptr<state::common::math::BigInt>> m;
  for (uint64_t a = 0; a < n; ++a) {
    m.emplace(Addr(a), std::make_unique<state::common::math::BigInt>(static_cast<long>(a)));
  }
  uint64_t a = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(m.find(Addr(a))->second.get());
    if (++a == n) a = 0;
  }
}

// Map choice for the slot maps: lookups and updates over n Hash keys.
template <class Map>
void MapFind(benchmark::State& st) {
  const uint64_t n = st.range(0);
  Map m;
  // The multiplier is odd, so different k give different products modulo 2^64. The lookup below
  // must use the same expression, or find returns end() and the dereference is invalid.
  for (uint64_t k = 0; k < n; ++k) m[Word(k * 0x9e3779b97f4a7c15ull)] = Word(k);
  uint64_t k = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(m.find(Word(k * 0x9e3779b97f4a7c15ull))->second);
    if (++k == n) k = 0;
  }
}

template <class Map>
void MapFill(benchmark::State& st) {
  const uint64_t n = st.range(0);
  for (auto _ : st) {
    // A new map in each iteration, with no reserve, so the time includes growth from empty and
    // destruction.
    Map m;
    for (uint64_t k = 0; k < n; ++k) m.insert_or_assign(Word(k), Word(k));
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

void BM_StorageMapFind(benchmark::State& st) { MapFind<FlatMap<Hash, Hash>>(st); }
void BM_StorageMapFind_peer(benchmark::State& st) {
  MapFind<std::unordered_map<Hash, Hash, KeyHasher, KeyEq>>(st);
}
void BM_StorageMapFill(benchmark::State& st) { MapFill<FlatMap<Hash, Hash>>(st); }
void BM_StorageMapFill_peer(benchmark::State& st) {
  MapFill<std::unordered_map<Hash, Hash, KeyHasher, KeyEq>>(st);
}

// Snapshot, k slot writes, revert.
void BM_SnapshotRevert(benchmark::State& st) {
  const uint64_t k = st.range(0);
  Warm w(k);
  uint64_t v = 2;
  for (auto _ : st) {
    const int id = w.s.Snapshot();
    for (uint64_t i = 0; i < k; ++i) w.s.SetState(kA, Word(i), Word(v));
    // Puts the slots back to their values at the snapshot, so the next round again writes a new v
    // over 1.
    w.s.RevertToSnapshot(id);
    ++v;
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * k));
}

// FinalizeTx of n dirty accounts (one balance change each) into a NoopWriter.
void BM_FinalizeTx(benchmark::State& st) {
  const uint64_t n = st.range(0);
  testing::MapReader reader;
  for (uint64_t a = 0; a < n; ++a) reader.Put(Addr(a + 1), 1);
  IntraBlockState s(reader);
  NoopWriter noop;
  const state::common::Context ctx;
  const state::common::math::BigInt one(1);
  for (auto _ : st) {
    // Dirtying the accounts is left out of the time. It is repeated in each iteration so that
    // every FinalizeTx has n fresh changes to work on.
    st.PauseTiming();
    for (uint64_t a = 0; a < n; ++a) s.AddBalance(Addr(a + 1), one);
    st.ResumeTiming();
    benchmark::DoNotOptimize(s.FinalizeTx(ctx, noop));
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

BENCHMARK(BM_GetState)->Arg(16)->Arg(1024);
BENCHMARK(BM_GetState_peer)->Arg(16)->Arg(1024);
BENCHMARK(BM_SetState)->Arg(16)->Arg(1024);
BENCHMARK(BM_SetState_peer)->Arg(16)->Arg(1024);
BENCHMARK(BM_GetBalance)->Arg(16)->Arg(1024);
BENCHMARK(BM_GetBalance_peer)->Arg(16)->Arg(1024);
BENCHMARK(BM_StorageMapFind)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StorageMapFind_peer)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StorageMapFill)->Arg(16)->Arg(1024);
BENCHMARK(BM_StorageMapFill_peer)->Arg(16)->Arg(1024);
BENCHMARK(BM_SnapshotRevert)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_FinalizeTx)->Arg(16)->Arg(256);

}  // namespace
