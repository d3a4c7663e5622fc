// Reads of the state after a past block against reads of the current state.
//
// The chain: 1000 contracts with one slot each; account i and its slot
// change in every block b with b % 10 == i % 10, so each account and storage
// change set holds 100 records and each key's history E entries (10 blocks
// per entry).
//
// BM_ReadAccountData/E and BM_ReadAccountStorage/E: DbState reads of random
// keys at random past blocks, answered from the change sets of the block
// after (or, past a key's last change, from the current state).
// Their peers, BM_ReadAccountData_peer/E and BM_ReadAccountStorage_peer/E,
// read the same keys from the current state with the same work around the
// database access: the address (and slot key) hashed, one Get of "CST", the
// record decoded or the value trimmed. The difference is the history: one
// index lookup more per read and the record taken out of a change set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "common/hasher.h"
#include "core/state/db_state.h"
#include "ethdb/birch_database.h"

namespace {

using namespace state::ethdb;
namespace dbutils = state::common::dbutils;
namespace changeset = state::common::changeset;
using state::common::Address;
using state::common::Hash;
using state::core::state::DbState;
using state::core::types::accounts::Account;

constexpr size_t kAccounts = 1000;

ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

Bytes Record(uint64_t nonce, uint64_t balance) {
  Account a;
  a.Reset();
  a.Nonce = nonce;
  a.Balance = balance;
  a.Incarnation = 1;
  Bytes out(a.EncodingLengthForStorage());
  a.EncodeForStorage(out);
  return out;
}

Bytes Value(uint64_t v) { return {static_cast<uint8_t>(1 + v % 255), static_cast<uint8_t>(v)}; }

struct Query {
  size_t account;
  uint64_t block;
};

struct Fixture {
  std::unique_ptr<BirchDatabase> db;
  std::vector<Address> addresses;
  Hash slot;
  std::vector<Query> queries;
};

Fixture& Get(int entries) {
  static std::map<int, Fixture> cache;
  auto [it, fresh] = cache.try_emplace(entries);
  Fixture& f = it->second;
  if (!fresh) return f;
  const uint64_t blocks = 10 * static_cast<uint64_t>(entries);
  std::mt19937_64 rng(42);
  f.db = NewMemDatabase();
  f.slot[31] = 1;
  const Hash seckey = state::common::HashData(f.slot.View()).first;
  std::vector<changeset::ChangeSet> acs(blocks, changeset::NewAccountChangeSet());
  std::vector<changeset::ChangeSet> scs(blocks, changeset::NewStorageChangeSet());
  auto batch = f.db->NewBatch();
  for (size_t i = 0; i < kAccounts; ++i) {
    Address a;
    for (size_t k = 0; k < Address::kLength; ++k) a[k] = static_cast<uint8_t>(rng());
    f.addresses.push_back(a);
    const Hash h = state::common::HashData(a.View()).first;
    const Bytes slotKey = dbutils::GenerateCompositeStorageKey(h, 1, seckey);
    auto ai = dbutils::WrapHistoryIndex(Bytes());
    auto si = dbutils::WrapHistoryIndex(Bytes());
    for (uint64_t b = i % 10; b < blocks; b += 10) {
      ai.Append(b);
      si.Append(b);
      (void)acs[b].Add(h.Bytes(), Record(b, 1000 + i));
      (void)scs[b].Add(slotKey, Value(b));
    }
    (void)batch->Put(Name(dbutils::AccountsHistoryBucket), h.View(), ai.Bytes());
    (void)batch->Put(Name(dbutils::StorageHistoryBucket),
                     dbutils::GenerateCompositeTrieKey(h, seckey), si.Bytes());
    (void)batch->Put(Name(dbutils::CurrentStateBucket), h.View(), Record(blocks, 7 + i));
    (void)batch->Put(Name(dbutils::CurrentStateBucket), slotKey, Value(blocks));
  }
  for (uint64_t b = 0; b < blocks; ++b) {
    (void)batch->Put(Name(dbutils::AccountChangeSetBucket), dbutils::EncodeTimestamp(b),
                     changeset::EncodeAccounts(acs[b]).first);
    (void)batch->Put(Name(dbutils::StorageChangeSetBucket), dbutils::EncodeTimestamp(b),
                     changeset::EncodeStorage(scs[b]).first);
  }
  (void)batch->Commit();
  for (int q = 0; q < 4096; ++q) f.queries.push_back({rng() % kAccounts, rng() % blocks});
  return f;
}

// Runs read over the fixture's queries; a read that finds nothing means a
// broken fixture.
template <class Read>
void Run(benchmark::State& state, Read read) {
  Fixture& f = Get(static_cast<int>(state.range(0)));
  size_t q = 0;
  for (auto _ : state) {
    if (!read(f, f.queries[q++ % f.queries.size()])) {
      state.SkipWithError("value missing");
      break;
    }
  }
}

void BM_ReadAccountData(benchmark::State& state) {
  std::optional<DbState> s;
  Run(state, [&](Fixture& f, const Query& query) {
    if (!s) s.emplace(*f.db, 0);
    s->SetBlockNr(query.block);
    auto r = s->ReadAccountData(f.addresses[query.account]);
    benchmark::DoNotOptimize(r);
    return r.first.has_value();
  });
}
BENCHMARK(BM_ReadAccountData)->Arg(10)->Arg(100);

void BM_ReadAccountData_peer(benchmark::State& state) {
  Run(state, [](Fixture& f, const Query& query) {
    auto [h, herr] = state::common::HashData(f.addresses[query.account].View());
    auto [enc, err] = f.db->Get(Name(dbutils::CurrentStateBucket), h.View());
    std::optional<Account> acc(std::in_place);
    const bool ok = !err && !acc->DecodeForStorage(enc);
    benchmark::DoNotOptimize(acc);
    return ok;
  });
}
BENCHMARK(BM_ReadAccountData_peer)->Arg(10)->Arg(100);

void BM_ReadAccountStorage(benchmark::State& state) {
  std::optional<DbState> s;
  Run(state, [&](Fixture& f, const Query& query) {
    if (!s) s.emplace(*f.db, 0);
    s->SetBlockNr(query.block);
    auto r = s->ReadAccountStorage(f.addresses[query.account], 1, f.slot);
    benchmark::DoNotOptimize(r);
    return !r.first.empty();
  });
}
BENCHMARK(BM_ReadAccountStorage)->Arg(10)->Arg(100);

void BM_ReadAccountStorage_peer(benchmark::State& state) {
  Run(state, [](Fixture& f, const Query& query) {
    auto [seckey, kerr] = state::common::HashData(f.slot.View());
    auto [h, herr] = state::common::HashData(f.addresses[query.account].View());
    std::array<uint8_t, 72> key;
    std::memcpy(key.data(), h.data(), 32);
    dbutils::PutInvertedIncarnation(std::span<uint8_t>(key).subspan(32, 8), 1);
    std::memcpy(key.data() + 40, seckey.data(), 32);
    auto [value, err] = f.db->Get(Name(dbutils::CurrentStateBucket), key);
    auto first = std::find_if(value.begin(), value.end(), [](uint8_t b) { return b != 0; });
    value.erase(value.begin(), first);
    benchmark::DoNotOptimize(value);
    return !err && !value.empty();
  });
}
BENCHMARK(BM_ReadAccountStorage_peer)->Arg(10)->Arg(100);

}  // namespace
