// Reads as of a past block against the store reads they cannot avoid.
//
// BM_GetAsOf/E: GetAsOf of random accounts at random past blocks, each
// account's history holding E entries (1000 accounts, 100 changed per block,
// so every change set holds 100 records). Its bound, BM_GetAsOf_peer/E, does
// the same two store reads in one read transaction (the account's "hAT"
// index and the "ACS" record of the block that answers) with the block
// known beforehand: no index search, no change-set lookup, no decoding.
//
// BM_WalkAsOf/P: WalkAsOf over 10^5 accounts at the past block at or after
// which P percent of them changed (one change each, 100 per block). Its
// bound, BM_WalkAsOf_peer/P, walks the same "CST" and "hAT" cursors to
// their ends one after the other, without merging and without reading a
// change set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "birch/tx.h"
#include "common/changeset/account_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/dbutils/timestamp.h"
#include "core/types/accounts/account.h"
#include "ethdb/birch_database.h"
#include "ethdb/birch_store.h"

namespace {

using namespace state::ethdb;
namespace dbutils = state::common::dbutils;
namespace changeset = state::common::changeset;
using state::core::types::accounts::Account;

constexpr size_t kPerBlock = 100;

ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

Bytes Record(uint64_t nonce, uint64_t balance) {
  Account a;
  a.Reset();
  a.Nonce = nonce;
  a.Balance = balance;
  Bytes out(a.EncodingLengthForStorage());
  a.EncodeForStorage(out);
  return out;
}

Bytes RandomHash(std::mt19937_64& rng) {
  Bytes h(32);
  for (auto& b : h) b = static_cast<uint8_t>(rng());
  return h;
}

// changedAt[i]: the blocks account i changed in, ascending.
std::unique_ptr<BirchDatabase> Build(const std::vector<Bytes>& accounts,
                                     const std::vector<std::vector<uint64_t>>& changedAt,
                                     uint64_t blocks) {
  auto db = NewMemDatabase();
  std::vector<changeset::ChangeSet> sets(blocks, changeset::NewAccountChangeSet());
  auto batch = db->NewBatch();
  for (size_t i = 0; i < accounts.size(); ++i) {
    dbutils::HistoryIndexBytes index = dbutils::WrapHistoryIndex(Bytes());
    for (uint64_t b : changedAt[i]) {
      index.Append(b);
      (void)sets[b].Add(accounts[i], Record(b, 1000 + i));
    }
    (void)batch->Put(Name(dbutils::AccountsHistoryBucket), accounts[i], index.Bytes());
    (void)batch->Put(Name(dbutils::CurrentStateBucket), accounts[i], Record(blocks, 7 + i));
  }
  for (uint64_t b = 0; b < blocks; ++b) {
    (void)batch->Put(Name(dbutils::AccountChangeSetBucket), dbutils::EncodeTimestamp(b),
                     changeset::EncodeAccounts(sets[b]).first);
  }
  (void)batch->Commit();
  return db;
}

struct Query {
  size_t account;
  uint64_t n;
  Bytes answerKey;  // EncodeTimestamp of the answering block; empty: current value
};

struct GetFixture {
  std::vector<Bytes> accounts;
  std::unique_ptr<BirchDatabase> db;
  std::vector<Query> queries;
};

// 1000 accounts; account i changes in every block b with b % 10 == i % 10.
GetFixture& Gets(int entries) {
  static std::map<int, GetFixture> cache;
  auto [it, fresh] = cache.try_emplace(entries);
  GetFixture& f = it->second;
  if (!fresh) return f;
  std::mt19937_64 rng(42);
  const size_t count = 10 * kPerBlock;
  const uint64_t blocks = 10 * static_cast<uint64_t>(entries);
  std::vector<std::vector<uint64_t>> changedAt(count);
  for (size_t i = 0; i < count; ++i) {
    f.accounts.push_back(RandomHash(rng));
    for (uint64_t b = i % 10; b < blocks; b += 10) changedAt[i].push_back(b);
  }
  f.db = Build(f.accounts, changedAt, blocks);
  for (int q = 0; q < 4096; ++q) {
    Query query{rng() % count, rng() % blocks, {}};
    auto& at = changedAt[query.account];
    auto b = std::lower_bound(at.begin(), at.end(), query.n);
    if (b != at.end()) query.answerKey = dbutils::EncodeTimestamp(*b);
    f.queries.push_back(std::move(query));
  }
  return f;
}

void BM_GetAsOf(benchmark::State& state) {
  GetFixture& f = Gets(static_cast<int>(state.range(0)));
  size_t q = 0;
  for (auto _ : state) {
    const Query& query = f.queries[q++ % f.queries.size()];
    auto r = f.db->GetAsOf(Name(dbutils::CurrentStateBucket), Name(dbutils::AccountsHistoryBucket),
                           f.accounts[query.account], query.n);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetAsOf)->Arg(10)->Arg(100);

void BM_GetAsOf_peer(benchmark::State& state) {
  GetFixture& f = Gets(static_cast<int>(state.range(0)));
  size_t q = 0;
  for (auto _ : state) {
    const Query& query = f.queries[q++ % f.queries.size()];
    Bytes out;
    (void)f.db->KV()->View([&](state::birch::Tx& tx) -> Error {
      state::birch::Bucket* h = store::Lookup(tx, Name(dbutils::AccountsHistoryBucket));
      auto index = store::Get(*h, f.accounts[query.account]);
      benchmark::DoNotOptimize(index);
      if (query.answerKey.empty()) {
        auto v = store::Get(*store::Lookup(tx, Name(dbutils::CurrentStateBucket)),
                            f.accounts[query.account]);
        out.assign(v->begin(), v->end());
      } else {
        auto v =
            store::Get(*store::Lookup(tx, Name(dbutils::AccountChangeSetBucket)), query.answerKey);
        out.assign(v->begin(), v->begin() + std::min<size_t>(v->size(), 16));
      }
      return Error();
    });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GetAsOf_peer)->Arg(10)->Arg(100);

struct WalkFixture {
  std::unique_ptr<BirchDatabase> db;
  uint64_t blocks = 0;
};

// 10^5 accounts, each changed once, 100 per block in a random order.
WalkFixture& Walks() {
  static WalkFixture f;
  if (f.db) return f;
  std::mt19937_64 rng(7);
  const size_t count = 100000;
  std::vector<Bytes> accounts;
  for (size_t i = 0; i < count; ++i) accounts.push_back(RandomHash(rng));
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<std::vector<uint64_t>> changedAt(count);
  for (size_t k = 0; k < count; ++k) changedAt[order[k]].push_back(k / kPerBlock);
  f.blocks = count / kPerBlock;
  f.db = Build(accounts, changedAt, f.blocks);
  return f;
}

void BM_WalkAsOf(benchmark::State& state) {
  WalkFixture& f = Walks();
  const uint64_t n = f.blocks - f.blocks * static_cast<uint64_t>(state.range(0)) / 100;
  size_t visited = 0;
  for (auto _ : state) {
    visited = 0;
    Error err =
        f.db->WalkAsOf(Name(dbutils::CurrentStateBucket), Name(dbutils::AccountsHistoryBucket),
                       Bytes(), 0, n, [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
                         visited += k.size() + v.size();
                         return {true, Error()};
                       });
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(visited);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
}
BENCHMARK(BM_WalkAsOf)->Arg(0)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_WalkAsOf_peer(benchmark::State& state) {
  WalkFixture& f = Walks();
  size_t visited = 0;
  for (auto _ : state) {
    visited = 0;
    (void)f.db->KV()->View([&](state::birch::Tx& tx) -> Error {
      for (std::string_view name : {dbutils::CurrentStateBucket, dbutils::AccountsHistoryBucket}) {
        store::Cursor c(*store::Lookup(tx, Name(name)));
        for (CursorEntry e = c.Seek(Bytes()); e.key; e = c.Next()) {
          visited += e.key->size() + e.value.value_or(ByteView()).size();
        }
      }
      return Error();
    });
    benchmark::DoNotOptimize(visited);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
}
BENCHMARK(BM_WalkAsOf_peer)->Arg(0)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
