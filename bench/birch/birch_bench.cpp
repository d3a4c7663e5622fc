// The store beside LMDB in the same run, with the same durability (no syncs
// on either side, and a map large enough not to move): random Get over 1M keys of 32 bytes and of
// 72 bytes (hash, incarnation, hash: long shared prefixes), a sorted 100k-pair MultiPut plus
// Commit, a full cursor scan, and the data size after loading with key-prefix compression on and
// off (counter "bytes").
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "birch/bucket.h"
#include "birch/db.h"
#include "birch/keys.h"
#include "birch/tx.h"

namespace {

using state::birch::AsBytes;
using state::birch::ByteView;
using state::common::errors::Error;
namespace birch = state::birch;

constexpr size_t kKeys = 1'000'000;
// Both the transaction size for the bulk loads and the size of the timed batch. The 1M keys go in
// as 10 transactions of 100k pairs.
constexpr size_t kBatch = 100'000;
constexpr size_t kValueSize = 32;

// The directory is made once, on the first call, and later calls return the same path. The process
// id in its name keeps concurrent runs out of each other's files.
std::string Dir() {
  static const std::string dir = [] {
    std::string d =
        (std::filesystem::temp_directory_path() / ("birch-bench-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(d);
    std::atexit([] { std::filesystem::remove_all(Dir()); });
    return d;
  }();
  return dir;
}

// Takes one 64-bit draw per 8 bytes and cuts the last copy to what is left: 32 bytes use four
// draws, while 20 bytes would use three and copy only 4 bytes of the last.
void Fill(std::mt19937_64& rng, char* p, size_t n) {
  for (size_t i = 0; i < n; i += 8) {
    uint64_t r = rng();
    std::memcpy(p + i, &r, std::min<size_t>(8, n - i));
  }
}

// Sorted, distinct keys: 32 random bytes, or a 32-byte hash of one of 20k
// accounts, an 8-byte incarnation and a 32-byte hash.
const std::vector<std::string>& Keys(int kind) {
  static std::vector<std::string> sets[2];
  std::vector<std::string>& keys = sets[kind == 72];
  if (!keys.empty()) return keys;
  // Seeding with the kind makes the key set the same on every run, and both stores load and look
  // up identical keys.
  std::mt19937_64 rng(kind);
  std::vector<std::string> accounts(20'000, std::string(32, '\0'));
  for (auto& a : accounts) Fill(rng, a.data(), 32);
  keys.reserve(kKeys);
  for (size_t i = 0; i < kKeys; ++i) {
    std::string k(kind == 72 ? 72 : 32, '\0');
    if (kind == 72) {
      // Drawing 1M keys from 20k accounts gives about 50 keys per account. After sorting these are
      // neighbours that share their first 40 bytes, which is what prefix compression can work on.
      std::memcpy(k.data(), accounts[rng() % accounts.size()].data(), 32);
      std::memset(k.data() + 32, 0, 7);
      // Bytes 32 to 39 hold the incarnation with its most significant byte first, so seven zeros
      // followed by 1 is the value 1.
      k[39] = 1;
      Fill(rng, k.data() + 40, 32);
    } else {
      Fill(rng, k.data(), 32);
    }
    keys.push_back(std::move(k));
  }
  std::sort(keys.begin(), keys.end());
  // unique drops only adjacent duplicates, so it depends on the sort above. The set may end up
  // smaller than kKeys, which is why users of it go by size().
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

const std::string kValue(kValueSize, 'v');

// --- the store ---------------------------------------------------------------

std::unique_ptr<birch::DB> OpenOurs(const std::string& path, bool compression) {
  std::filesystem::remove(path);
  birch::Options o;
  o.KeysPrefixCompressionDisable = !compression;
  // Like the peer's map size: room to grow without remapping.
  o.InitialMmapSize = int64_t{1} << 30;
  o.NoGrowSync = true;
  auto [db, err] = birch::DB::Open(path, 0600, &o);
  if (err) std::abort();
  db->NoSync = true;
  // db is a structured binding, which a return statement does not move from implicitly, so the
  // move of the unique_ptr has to be spelled out.
  return std::move(db);
}

// Loads keys[from, to) in sorted batches. fill is the bucket's fill percent:
// 0.5 is the default; 1.0 packs pages full, which suits sorted loads.
void LoadOurs(birch::DB& db, const std::vector<std::string>& keys, size_t from, size_t to,
              double fill) {
  // A flat list that alternates key and value, two entries per pair. The views borrow from keys
  // and kValue, which must outlive the MultiPut call.
  std::vector<std::optional<ByteView>> kvs;
  for (size_t start = from; start < to; start += kBatch) {
    kvs.clear();
    // The min clips the last batch when the range is not a multiple of kBatch: 250k keys give
    // batches of 100k, 100k and 50k.
    for (size_t i = start; i < std::min(to, start + kBatch); ++i) {
      kvs.push_back(AsBytes(keys[i]));
      kvs.push_back(AsBytes(kValue));
    }
    Error err = db.Update([&](birch::Tx& tx) -> Error {
      auto [b, berr] = tx.CreateBucketIfNotExists(AsBytes("b"), false);
      if (berr) return berr;
      // The bucket is fetched anew in every transaction, so the fill percent is set again for each
      // batch.
      b->fill_percent = fill;
      return b->MultiPut(kvs);
    });
    if (err) std::abort();
  }
}

// The 1M keys of kind loaded with fill percent fill100 / 100.
birch::DB& Ours(int kind, int fill100, bool compression = true) {
  static std::map<std::tuple<int, int, bool>, std::unique_ptr<birch::DB>> dbs;
  // A first lookup inserts a null pointer, which triggers the load below. The library may call a
  // benchmark function several times while it settles the iteration count, and this cache keeps
  // the load from being repeated.
  auto& db = dbs[{kind, fill100, compression}];
  if (!db) {
    db = OpenOurs(Dir() + "/ours" + std::to_string(kind) + "-" + std::to_string(fill100) +
                      (compression ? "" : "-off"),
                  compression);
    // Dividing by 100.0 keeps the fraction: 50 becomes 0.5, where integer division would give 0.
    LoadOurs(*db, Keys(kind), 0, Keys(kind).size(), fill100 / 100.0);
  }
  return *db;
}

// --- LMDB --------------------------------------------------------------------

struct Lmdb {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  ~Lmdb() {
    if (env) mdb_env_close(env);
  }
};

void Check(int rc) {
  if (rc != 0) {
    std::fprintf(stderr, "lmdb: %s\n", mdb_strerror(rc));
    std::abort();
  }
}

std::unique_ptr<Lmdb> OpenPeer(const std::string& path) {
  std::filesystem::remove(path);
  // With MDB_NOSUBDIR the path names the data file itself, and LMDB keeps its lock file beside it
  // under the same name plus "-lock".
  std::filesystem::remove(path + "-lock");
  auto l = std::make_unique<Lmdb>();
  Check(mdb_env_create(&l->env));
  Check(mdb_env_set_mapsize(l->env, size_t{8} << 30));
  Check(mdb_env_open(l->env, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOMETASYNC, 0600));
  MDB_txn* txn;
  Check(mdb_txn_begin(l->env, nullptr, 0, &txn));
  // A null name opens the unnamed main database. The handle can be used by later transactions only
  // once this one has committed.
  Check(mdb_dbi_open(txn, nullptr, 0, &l->dbi));
  Check(mdb_txn_commit(txn));
  return l;
}

// MDB_val has no const form, hence the cast. The result borrows the string's bytes, and mdb_put
// and mdb_get do not write through the key.
MDB_val Val(const std::string& s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }

void LoadPeer(Lmdb& l, const std::vector<std::string>& keys, size_t from, size_t to) {
  for (size_t start = from; start < to; start += kBatch) {
    MDB_txn* txn;
    Check(mdb_txn_begin(l.env, nullptr, 0, &txn));
    for (size_t i = start; i < std::min(to, start + kBatch); ++i) {
      MDB_val k = Val(keys[i]), v = Val(kValue);
      Check(mdb_put(txn, l.dbi, &k, &v, 0));
    }
    Check(mdb_txn_commit(txn));
  }
}

Lmdb& Peer(int kind) {
  static std::unique_ptr<Lmdb> dbs[2];
  auto& l = dbs[kind == 72];
  if (!l) {
    l = OpenPeer(Dir() + "/peer" + std::to_string(kind));
    LoadPeer(*l, Keys(kind), 0, Keys(kind).size());
  }
  return *l;
}

// --- benchmarks ----------------------------------------------------------------

// Args: key size, fill percent of the load.
void BM_Get(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  const auto& keys = Keys(kind);
  birch::DB& db = Ours(kind, static_cast<int>(state.range(1)));
  auto [tx, err] = db.Begin(false);
  // The bucket is looked up once, outside the loop, so the timing covers the key lookup and the
  // random draw but not opening the bucket.
  birch::Bucket* b = tx->Bucket(AsBytes("b"));
  // The peer uses the same seed, so both sides ask for the same sequence of keys and pay the same
  // cost for drawing them.
  std::mt19937_64 rng(7);
  int64_t found = 0;
  for (auto _ : state) {
    auto v = b->Get(AsBytes(keys[rng() % keys.size()])).first;
    found += v.has_value();
    benchmark::DoNotOptimize(v);
  }
  if (found != state.iterations()) state.SkipWithError("missing key");
  tx->Rollback();
}
BENCHMARK(BM_Get)->Args({32, 50})->Args({72, 50})->Args({32, 100})->Args({72, 100});

void BM_Get_peer(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  const auto& keys = Keys(kind);
  Lmdb& l = Peer(kind);
  MDB_txn* txn;
  Check(mdb_txn_begin(l.env, nullptr, MDB_RDONLY, &txn));
  std::mt19937_64 rng(7);
  int64_t found = 0;
  for (auto _ : state) {
    MDB_val k = Val(keys[rng() % keys.size()]), v;
    found += mdb_get(txn, l.dbi, &k, &v) == 0;
    benchmark::DoNotOptimize(v);
  }
  if (found != state.iterations()) state.SkipWithError("missing key");
  mdb_txn_abort(txn);
}
BENCHMARK(BM_Get_peer)->Arg(32)->Arg(72);

// 100k sorted pairs of 72-byte keys into a fresh store, then Commit. Arg:
// the bucket's fill percent.
void BM_MultiPutCommit(benchmark::State& state) {
  const auto& keys = Keys(72);
  size_t step = keys.size() / kBatch;
  std::vector<std::string> batch;
  // Takes every tenth key when the set holds the full 1M, so the batch stays sorted and spans the
  // whole key range.
  for (size_t i = 0; i < kBatch; ++i) batch.push_back(keys[i * step]);
  std::vector<std::optional<ByteView>> kvs;
  // The views point into batch, so it must be complete before this loop and stay unchanged while
  // kvs is in use.
  for (const auto& k : batch) {
    kvs.push_back(AsBytes(k));
    kvs.push_back(AsBytes(kValue));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto db = OpenOurs(Dir() + "/multiput", true);
    state.ResumeTiming();
    Error err = db->Update([&](birch::Tx& tx) -> Error {
      auto [b, berr] = tx.CreateBucket(AsBytes("b"), false);
      if (berr) return berr;
      b->fill_percent = static_cast<double>(state.range(0)) / 100;
      return b->MultiPut(kvs);
    });
    if (err) state.SkipWithError(err.Message().c_str());
    state.PauseTiming();
    // Closing is untimed, and it has to happen before the next iteration deletes and reopens the
    // same path.
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_MultiPutCommit)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_MultiPutCommit_peer(benchmark::State& state) {
  const auto& keys = Keys(72);
  size_t step = keys.size() / kBatch;
  std::vector<std::string> batch;
  for (size_t i = 0; i < kBatch; ++i) batch.push_back(keys[i * step]);
  for (auto _ : state) {
    state.PauseTiming();
    auto l = OpenPeer(Dir() + "/multiput-peer");
    state.ResumeTiming();
    // The batch holds exactly kBatch keys, so LoadPeer runs a single transaction and its commit
    // falls inside the timed part.
    LoadPeer(*l, batch, 0, batch.size());
    state.PauseTiming();
    l.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_MultiPutCommit_peer)->Unit(benchmark::kMillisecond);

// Arg: fill percent of the load.
void BM_Scan(benchmark::State& state) {
  birch::DB& db = Ours(72, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto [tx, err] = db.Begin(false);
    birch::Cursor c = tx->Bucket(AsBytes("b"))->Cursor();
    size_t n = 0;
    // Summing the key lengths makes the scan touch every entry: 1M keys of 72 bytes add up to
    // 72,000,000. An empty key marks the end.
    for (auto kv = c.First(); kv.first; kv = c.Next()) n += kv.first->size();
    benchmark::DoNotOptimize(n);
    tx->Rollback();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Keys(72).size()));
}
BENCHMARK(BM_Scan)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_Scan_peer(benchmark::State& state) {
  Lmdb& l = Peer(72);
  for (auto _ : state) {
    MDB_txn* txn;
    MDB_cursor* cur;
    Check(mdb_txn_begin(l.env, nullptr, MDB_RDONLY, &txn));
    Check(mdb_cursor_open(txn, l.dbi, &cur));
    MDB_val k, v;
    size_t n = 0;
    // The loop stops at the first non-zero code, which is MDB_NOTFOUND once the cursor has passed
    // the last entry.
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      n += k.mv_size;
    }
    benchmark::DoNotOptimize(n);
    // A cursor of a read-only transaction is not freed when the transaction ends, so it must be
    // closed explicitly.
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Keys(72).size()));
}
BENCHMARK(BM_Scan_peer)->Unit(benchmark::kMillisecond);

// Bytes the 1M 72-byte keys take (pages up to the high-water mark). Args:
// compression on (1) or off (0), fill percent of the load.
void BM_FileSize(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    birch::DB& db = Ours(72, static_cast<int>(state.range(1)), state.range(0) != 0);
    auto [tx, err] = db.Begin(false);
    state.counters["bytes"] = static_cast<double>(tx->Size());
    tx->Rollback();
    state.ResumeTiming();
  }
}
// The measured part is empty, so the count is fixed at one iteration. Otherwise the library would
// keep raising it to reach its minimum time.
BENCHMARK(BM_FileSize)->Args({1, 50})->Args({0, 50})->Args({1, 100})->Args({0, 100})->Iterations(1);

void BM_FileSize_peer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Lmdb& l = Peer(72);
    MDB_envinfo info;
    MDB_stat st;
    Check(mdb_env_info(l.env, &info));
    Check(mdb_env_stat(l.env, &st));
    // Page numbers start at 0, hence the + 1: a last page of 9 with 4096-byte pages means 40,960
    // bytes.
    state.counters["bytes"] = static_cast<double>((info.me_last_pgno + 1) * st.ms_psize);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FileSize_peer)->Iterations(1);

}  // namespace
