// The pruner's batched deletion of 150000 keys over three buckets, shaped as
// one pruning run leaves them ("hAT": address hash and block, "ACS" and
// "SCS": the block numbers), against the same keys deleted in one store
// transaction with one sorted multi-put of deletions per bucket. Both run on
// in-memory stores filled with exactly those keys, so the figure is the
// deletion's own work. Freed memory stays in the process and a fixed
// iteration count is used, so that neither side pays the kernel's page faults
// for memory the previous iteration gave back.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <random>
#include <string_view>
#include <vector>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "common/errors/panic.h"
#include "core/pruner.h"
#include "ethdb/birch_database.h"
#include "ethdb/birch_store.h"

namespace {

using namespace state;
using common::errors::Error;
using ethdb::Bytes;
namespace dbutils = common::dbutils;

const bool kKeepMemory = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

const std::array<std::string_view, 3> kBuckets = {dbutils::AccountsHistoryBucket,
                                                  dbutils::AccountChangeSetBucket,
                                                  dbutils::StorageChangeSetBucket};

core::keysToRemove MakeKeys(size_t total) {
  std::mt19937_64 rng(42);
  core::keysToRemove k;
  const size_t each = total / kBuckets.size();
  for (uint64_t n = 0; n < each; ++n) {
    Bytes addr(32);
    for (auto& b : addr) b = static_cast<uint8_t>(rng());
    k.AccountHistoryKeys.push_back(dbutils::CompositeKeySuffix(addr, n).first);
    k.AccountChangeSet.push_back(dbutils::EncodeTimestamp(n));
    k.StorageChangeSet.push_back(dbutils::EncodeTimestamp(n));
  }
  return k;
}

// Bytewise order, the store's.
std::vector<Bytes> Sorted(std::vector<Bytes> keys) {
  std::sort(keys.begin(), keys.end(), [](const Bytes& a, const Bytes& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  });
  return keys;
}

std::array<const std::vector<Bytes>*, 3> Lists(const core::keysToRemove& k) {
  return {&k.AccountHistoryKeys, &k.AccountChangeSet, &k.StorageChangeSet};
}

// A store holding every key to delete (with a small value), one multi-put
// per bucket.
std::unique_ptr<ethdb::BirchDatabase> Filled(const core::keysToRemove& k) {
  auto db = ethdb::NewMemDatabase();
  const Bytes value(32, 0xab);
  auto lists = Lists(k);
  Error err = db->KV()->Update([&](birch::Tx& tx) -> Error {
    for (size_t b = 0; b < kBuckets.size(); ++b) {
      const std::vector<Bytes> sorted = Sorted(*lists[b]);
      std::vector<ethdb::Value> pairs;
      for (const auto& key : sorted) {
        pairs.push_back(ethdb::ByteView(key));
        pairs.push_back(ethdb::ByteView(value));
      }
      auto [bucket, berr] = ethdb::store::Ensure(tx, dbutils::NameBytes(kBuckets[b]));
      if (berr) return berr;
      if (Error merr = ethdb::store::MultiPut(*bucket, pairs)) return merr;
    }
    return Error();
  });
  if (err) common::errors::Fatal(err.Message());
  return db;
}

void BM_BatchDelete(benchmark::State& state) {
  const auto keys = MakeKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto db = Filled(keys);
    state.ResumeTiming();
    if (Error err = core::batchDelete(*db, keys)) state.SkipWithError(err.Message().c_str());
    state.PauseTiming();
    db->Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchDelete)->Arg(150000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_BatchDelete_peer(benchmark::State& state) {
  const auto keys = MakeKeys(static_cast<size_t>(state.range(0)));
  // Per bucket, the keys in order with absent values: one multi-put each.
  std::array<std::vector<Bytes>, 3> sorted;
  std::array<std::vector<ethdb::Value>, 3> deletions;
  auto lists = Lists(keys);
  for (size_t b = 0; b < kBuckets.size(); ++b) {
    sorted[b] = Sorted(*lists[b]);
    for (const auto& key : sorted[b]) {
      deletions[b].push_back(ethdb::ByteView(key));
      deletions[b].push_back(std::nullopt);
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto db = Filled(keys);
    state.ResumeTiming();
    Error err = db->KV()->Update([&](birch::Tx& tx) -> Error {
      for (size_t b = 0; b < kBuckets.size(); ++b) {
        birch::Bucket* bucket = ethdb::store::Lookup(tx, dbutils::NameBytes(kBuckets[b]));
        if (Error merr = ethdb::store::MultiPut(*bucket, deletions[b])) return merr;
      }
      return Error();
    });
    if (err) state.SkipWithError(err.Message().c_str());
    state.PauseTiming();
    db->Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchDelete_peer)->Arg(150000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
