// The account-growth reporter's resumable walk of 10^6 account history
// records over loopback (the change sets of 4000 blocks, 250 accounts each,
// 100 sets a page, each record taken into the progress store, a commit every
// 100000 blocks), against the _peer twin: a plain cursor walk over the same
// change sets through the same client that decodes every record and takes
// nothing. Real time: the server works on threads of its own. Each run
// starts on a fresh progress store file in the temporary directory, opened
// as the tool opens it (syncs:1) or without syncing its commits (syncs:0),
// which leaves the disk out; the peer has no store and takes the argument
// only to pair its names.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "birch/bucket.h"
#include "birch/db.h"
#include "birch/tx.h"
#include "cmd/state/reports/state_growth.h"
#include "cmd/state/reports/walk.h"
#include "common/changeset/account_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/timestamp.h"
#include "ethdb/remote/testserver/server.h"
#include "ethdb/remote_kv.h"

namespace {

using namespace state;
using Bytes = std::vector<uint8_t>;
namespace dbutils = common::dbutils;
namespace reports = cmd::state::reports;

constexpr int kAccounts = 250000;
constexpr int kLives = 4;  // history records per account
constexpr int64_t kKeys = int64_t(kAccounts) * kLives;

std::span<const uint8_t> V(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<birch::DB> store;
  std::unique_ptr<ethdb::remote::testserver::Server> server;
  std::unique_ptr<ethdb::remoteDB> kv;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("bench_reporter_walk_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);  // the CSV file lands here
    birch::Options o;
    o.MemOnly = true;
    store = birch::DB::Open("bench-remote", 0600, &o).first;
    store->Update([&](birch::Tx& tx) -> common::errors::Error {
      auto head = tx.CreateBucketIfNotExists(V(dbutils::HeadHeaderKey), false).first;
      head->Put(V(dbutils::HeadHeaderKey), Bytes(32, 0xee));
      auto numbers = tx.CreateBucketIfNotExists(V(dbutils::HeaderNumberPrefix), false).first;
      numbers->Put(Bytes(32, 0xee), Bytes{0, 0, 0, 0, 0, 0x10, 0, 0});
      // Account a lives at blocks 1 + a % 1000 + 1000 * life, created at
      // even lives.
      auto acs = tx.CreateBucketIfNotExists(V(dbutils::AccountChangeSetBucket), false).first;
      const Bytes was{0x01};
      std::map<uint64_t, common::changeset::ChangeSet> sets;
      for (int a = 0; a < kAccounts; ++a) {
        Bytes key(32, 0);
        for (int b = 0; b < 4; ++b) key[b] = static_cast<uint8_t>(uint32_t(a) >> (24 - 8 * b));
        for (int life = 0; life < kLives; ++life) {
          const uint64_t block = 1 + uint64_t(a % 1000) + uint64_t(life) * 1000;
          auto& set = sets.try_emplace(block, common::changeset::NewAccountChangeSet()).first->second;
          (void)set.Add(key, life % 2 == 0 ? Bytes() : was);
        }
      }
      for (auto& [block, set] : sets) acs->Put(dbutils::EncodeTimestamp(block), common::changeset::EncodeAccounts(set).first);
      return {};
    });
    server = ethdb::remote::testserver::Server::Start(store.get()).first;
    kv = ethdb::NewRemote().Path(server->Addr()).MustOpen(common::Context());
  }
};

Fixture& F() {
  static auto* f = new Fixture();
  return *f;
}

void BM_ReporterWalk(benchmark::State& state) {
  Fixture& f = F();
  const std::string path = (f.dir / "progress_sg").string();
  std::ostringstream out;
  reports::Options opts;
  opts.out = &out;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    auto progress = birch::DB::Open(path, 0600).first;
    progress->NoSync = state.range(0) == 0;
    out.str("");
    state.ResumeTiming();
    reports::NewStateGrowth1Reporter(common::Context(), *f.kv, *progress, opts)->StateGrowth1(common::Context());
    state.PauseTiming();
    progress->Close();
    state.ResumeTiming();
  }
  state.counters["records/s"] = benchmark::Counter(double(kKeys) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReporterWalk_peer(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    int64_t n = 0;
    auto err = f.kv->View(common::Context(), [&](ethdb::Tx& tx) -> common::errors::Error {
      auto c = tx.Bucket(V(dbutils::AccountChangeSetBucket))->Cursor();
      c->Prefetch(reports::kChangeSetPrefetch);
      for (auto [k, v, e] = c->First(); k || e; std::tie(k, v, e) = c->Next()) {
        if (e) return e;
        if (auto werr = common::changeset::AccountChangeSetBytes(*v).Walk([&](auto, auto value) {
              benchmark::DoNotOptimize(value.size());
              ++n;
              return common::errors::Error();
            })) {
          return werr;
        }
      }
      return {};
    });
    if (err || n != kKeys) state.SkipWithError("walk failed");
  }
  state.counters["records/s"] = benchmark::Counter(double(kKeys) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReporterWalk)->ArgName("syncs")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReporterWalk_peer)->ArgName("syncs")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
