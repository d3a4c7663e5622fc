// Unwinding the trie-backed state by 1, 10 and 100 blocks.
//
// The state: 100000 accounts, the first 1000 with incarnation 1; above it
// 100 blocks, each changing the balance of 100 random accounts and 20
// random slots of those contracts, committed through the database state
// writer with change sets and history, the trie evicted to 10000 units
// after each block so that the unwinding has to resolve.
//
// BM_UnwindTo/N: UnwindTo of the top block minus N on a state over a batch,
// with the batch's commit; the N blocks are committed again outside the
// timing. BM_UnwindTo_peer/N: the same restored values (read once by
// RewindData) written as plain puts and deletes of "CST" into a batch over
// a copy of the database, and committed. The difference is the change-set
// and history removal, the resolution and the rehashing of the trie.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "common/dbutils/buckets.h"
#include "common/errors/panic.h"
#include "common/hasher.h"
#include "core/state/db_state_writer.h"
#include "core/state/intra_block_state.h"
#include "core/state/trie_db_state.h"
#include "core/state/trie_state_writer.h"
#include "ethdb/birch_database.h"
#include "log/log.h"
#include "params/config.h"
#include "params/networks.h"
#include "trie/trie.h"

namespace {

using namespace state;
using common::Address;
using common::Hash;
using core::state::IntraBlockState;
using core::state::TrieDbState;
using core::types::accounts::Account;
namespace dbutils = common::dbutils;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kAccounts = 100000;
constexpr uint64_t kContracts = 1000;
constexpr uint64_t kTop = 100;
constexpr uint64_t kTrieLimit = 10000;

ethdb::ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

Address AddressOf(uint64_t i) {
  Address a;
  for (int k = 0; k < 8; ++k) a[12 + k] = static_cast<uint8_t>(i >> (8 * (7 - k)));
  a[0] = 0x5a;
  return a;
}

Hash Word(uint64_t v) {
  Hash h;
  for (int k = 0; k < 8; ++k) h[24 + k] = static_cast<uint8_t>(v >> (8 * (7 - k)));
  return h;
}

struct Fixture {
  std::unique_ptr<ethdb::BirchDatabase> db;
  std::unique_ptr<ethdb::DbWithPendingMutations> batch;
  std::unique_ptr<TrieDbState> tds;
  common::Context ctx;

  // Block n's changes; the same for every run of it.
  void RunBlock(uint64_t n) {
    tds->StartNewBuffer();
    IntraBlockState ibs(*tds);
    std::mt19937_64 rng(n);
    for (int i = 0; i < 100; ++i) ibs.AddBalance(AddressOf(rng() % kAccounts), common::math::BigInt(1));
    for (int i = 0; i < 20; ++i)
      ibs.SetState(AddressOf(rng() % kContracts), Word(rng() % 8), Word(1 + rng() % 1000));
    core::state::TrieStateWriter tsw(*tds);
    Check(ibs.FinalizeTx(ctx, tsw));
    Check(tds->ResolveStateTrie(false, false).second);
    Check(tds->UpdateStateTrie().second);
    tds->SetBlockNr(n);
    auto w = tds->DbStateWriter();
    Check(ibs.CommitBlock(ctx, *w));
    Check(w->WriteChangeSets());
    Check(w->WriteHistory());
    Check(batch->Commit().second);
    tds->EvictTries(false);
  }

  static void Check(const common::errors::Error& err) {
    if (err) common::errors::Fatalf("bench fixture: {}", err);
  }
};

Fixture& Get() {
  static Fixture* f = [] {
    log::Root().SetHandler(log::DiscardHandler());
    core::state::MaxTrieCacheSize = kTrieLimit;
    auto* fx = new Fixture();
    fx->db = ethdb::NewMemDatabase();
    fx->ctx = params::TestChainConfig().WithEIPsFlags(common::Context(), common::math::BigInt(1));
    auto t = trie::Trie::New(Hash());
    auto genesis = fx->db->NewBatch();
    for (uint64_t i = 0; i < kAccounts; ++i) {
      Account a;
      a.Reset();
      a.Initialised = true;
      a.Nonce = 1;
      a.Balance = common::math::BigInt(1000 + i);
      if (i < kContracts) a.Incarnation = 1;
      const Hash h = common::HashData(AddressOf(i).View()).first;
      Bytes enc(a.EncodingLengthForStorage());
      a.EncodeForStorage(enc);
      Fixture::Check(genesis->Put(Name(dbutils::CurrentStateBucket), h.View(), enc));
      t->UpdateAccount(h.View(), a);
    }
    Fixture::Check(genesis->Commit().second);
    fx->batch = fx->db->NewBatch();
    fx->tds = core::state::NewTrieDbState(t->Hash(), *fx->batch, 0);
    for (uint64_t n = 1; n <= kTop; ++n) fx->RunBlock(n);
    return fx;
  }();
  return *f;
}

void BM_UnwindTo(benchmark::State& state) {
  Fixture& f = Get();
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    Fixture::Check(f.tds->UnwindTo(kTop - n));
    Fixture::Check(f.batch->Commit().second);
    state.PauseTiming();
    f.tds->EvictTries(false);
    for (uint64_t b = kTop - n + 1; b <= kTop; ++b) f.RunBlock(b);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UnwindTo)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

struct Restore {
  Bytes key;
  Bytes value;  // empty: delete
};

void BM_UnwindTo_peer(benchmark::State& state) {
  Fixture& f = Get();
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  std::vector<Restore> restores;
  Fixture::Check(f.db->RewindData(kTop, kTop - n,
                                  [&](ethdb::ByteView bucket, ethdb::ByteView k, ethdb::ByteView v) {
                                    const bool account = ethdb::AsText(bucket) ==
                                                         dbutils::AccountsHistoryBucket;
                                    const size_t len = account ? 32 : 72;
                                    restores.push_back({Bytes(k.begin(), k.begin() + len),
                                                        Bytes(v.begin(), v.end())});
                                    return common::errors::Error();
                                  }));
  std::shared_ptr<ethdb::Database> copy = f.db->MemCopy();
  for (auto _ : state) {
    auto batch = copy->NewBatch();
    for (const Restore& r : restores) {
      if (r.value.empty()) {
        Fixture::Check(batch->Delete(Name(dbutils::CurrentStateBucket), r.key));
      } else {
        Fixture::Check(batch->Put(Name(dbutils::CurrentStateBucket), r.key, r.value));
      }
    }
    Fixture::Check(batch->Commit().second);
  }
  state.counters["restored"] = static_cast<double>(restores.size());
}
BENCHMARK(BM_UnwindTo_peer)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
