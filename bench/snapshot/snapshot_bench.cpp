// The snapshot of a generated state of 10^5 accounts with storage into a
// new store file, against the copy of the same current state into a fresh
// file through batches: what the snapshot's merge with history, its
// existence lookups and its commit every 1000 records cost on top of copying.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "cmd/state/stateless/snapshot.h"
#include "common/dbutils/buckets.h"
#include "common/errors/panic.h"
#include "common/dbutils/keys.h"
#include "core/types/accounts/account.h"
#include "crypto/crypto.h"
#include "ethdb/birch_database.h"

namespace state::cmd::state::stateless {
namespace {

namespace fs = std::filesystem;
namespace dbutils = common::dbutils;

constexpr uint64_t kAccounts = 100000;
constexpr uint64_t kSlotsPerAccount = 2;

// A chain database whose current state is the generated one (no history),
// in a folder of its own that lives as long as the process.
struct State {
  fs::path dir;
  std::string chaindata;
  uint64_t records = 0;

  State() {
    std::string tmpl = (fs::temp_directory_path() / "state_bench_snapshot_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    chaindata = (dir / "chaindata").string();
    auto [db, err] = ethdb::NewBirchDatabase(chaindata);
    if (err) common::errors::Fatalf("open: {}", err);
    std::mt19937_64 rng(1);
    auto batch = db->NewBatch();
    const ethdb::ByteView cst = dbutils::NameBytes(dbutils::CurrentStateBucket);
    std::vector<uint8_t> enc, value;
    for (uint64_t i = 0; i < kAccounts; ++i) {
      core::types::accounts::Account a;
      a.Initialised = true;
      a.Nonce = rng() % 1000;
      a.Balance = common::math::BigInt(rng());
      a.Incarnation = 1;
      enc.resize(a.EncodingLengthForStorage());
      a.EncodeForStorage(enc);
      const common::Hash addrHash = crypto::Keccak256Hash(std::to_string(i));
      if (Error perr = batch->Put(cst, addrHash.View(), enc)) common::errors::Fatalf("put: {}", perr);
      for (uint64_t s = 0; s < kSlotsPerAccount; ++s) {
        const common::Hash seckey = crypto::Keccak256Hash(std::to_string(rng()));
        value.assign(1 + rng() % 32, static_cast<uint8_t>(1 + rng() % 255));
        if (Error perr = batch->Put(cst, dbutils::GenerateCompositeStorageKey(addrHash.View(), 1, seckey.View()), value)) {
          common::errors::Fatalf("put: {}", perr);
        }
      }
      if (batch->BatchSize() >= 100000) {
        if (Error cerr = batch->Commit().second) common::errors::Fatalf("commit: {}", cerr);
      }
    }
    if (Error cerr = batch->Commit().second) common::errors::Fatalf("commit: {}", cerr);
    db->Close();
    records = kAccounts * (1 + kSlotsPerAccount);
  }
  ~State() { fs::remove_all(dir); }
};

State& state() {
  static State s;
  return s;
}

void counters(benchmark::State& st) {
  st.counters["records/s"] = benchmark::Counter(
      static_cast<double>(st.iterations()) * static_cast<double>(state().records),
      benchmark::Counter::kIsRate);
}

void BM_ConstructSnapshot(benchmark::State& st) {
  State& s = state();
  auto [db, err] = ethdb::NewBirchDatabase(s.chaindata);
  if (err) st.SkipWithError(err.Message().c_str());
  std::ostream none(nullptr);
  const fs::path target = s.dir / "state_1";
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove(target);
    st.ResumeTiming();
    constructSnapshot(*db, 1, s.dir.string(), none);
  }
  db->Close();
  counters(st);
}

void BM_ConstructSnapshot_peer(benchmark::State& st) {
  State& s = state();
  auto [db, err] = ethdb::NewBirchDatabase(s.chaindata);
  if (err) st.SkipWithError(err.Message().c_str());
  std::ostream none(nullptr);
  const fs::path target = s.dir / "copy";
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove(target);
    auto [copy, cerr] = ethdb::NewBirchDatabase(target.string());
    if (cerr) st.SkipWithError(cerr.Message().c_str());
    st.ResumeTiming();
    if (Error e = copyDatabase(*db, *copy, none)) st.SkipWithError(e.Message().c_str());
    st.PauseTiming();
    copy->Close();
    st.ResumeTiming();
  }
  db->Close();
  counters(st);
}

// Wall time: the commits wait for the disk.
BENCHMARK(BM_ConstructSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConstructSnapshot_peer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace state::cmd::state::stateless
