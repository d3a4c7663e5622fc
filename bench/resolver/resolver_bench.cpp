// Database resolution over the intermediate-hash cache: ResolveStatefulCached
// of 100 and 1000 random account requests against a fresh trie (New of the
// root), over a store of 10^6 plain accounts whose "iTh" holds the hash of
// every branch at an even depth. Reported per request, with the cursor steps
// and Keccak-256 permutations of one resolution.
//
// The `_peer` twins are the bound: the same cursor steps on the same store
// ("CST" and "iTh" Seek, SeekTo and Next with the same keys, in one read
// transaction), then the same Keccak-256 permutations over the same bytes in
// a bare loop. The steps are recorded once by a bare walk that takes the
// resolver's decisions (which cache entries stand for their sub-tries); the
// bytes are the encodings, taken from the whole trie, of every node the
// resolution has to hash: the nodes of the resolved range outside the
// sub-tries of the cache entries used. Before the figures are taken the
// recording is checked against the resolver's own trace (as many walk passes,
// as many cache entries used). The ratio is the cost of the structural
// generator, the hash builder's encodings and the hooking.
//
// The node-by-hash map is off (DISABLE_GET_NODE_DATA), as in the other trie
// benchmarks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/support/keccak_bound.h"
#include "bench/support/random_state.h"
#include "birch/cursor.h"
#include "birch/tx.h"
#include "common/dbutils/buckets.h"
#include "crypto/keccak/keccak.h"
#include "trie/encoding.h"
#include "trie/hasher.h"
#include "trie/resolver.h"
#include "trie/resolver_stateful_cached.h"
#include "trie/resolver_testing.h"
#include "trie/trie.h"

namespace {

using namespace state::trie;
using state::common::Hash;
using Bytes = std::vector<uint8_t>;
namespace dbutils = state::common::dbutils;

const bool kNoNodeMap = state::bench::DisableNodeMap();
constexpr size_t kAccounts = 1000000;

// One cursor move of a walk.
struct Step {
  enum Op : uint8_t { kSeek, kSeekTo, kNext };
  bool cache;
  Op op;
  Bytes key;  // for Seek and SeekTo
};

struct Recording {
  std::vector<Step> steps;
  size_t passes = 0;
  std::set<std::string> used;  // nibble paths of the cache entries that stood for sub-tries
  // The bound's Keccak input.
  Bytes encodings;
  std::vector<std::pair<size_t, size_t>> spans;
  uint64_t permutations = 0;
};

struct World {
  state::trie::testing::RandomState s;
  std::map<size_t, std::vector<Hash>> asked;  // by request count
  std::map<size_t, Recording> recordings;
};

int compareBytes(state::ethdb::ByteView a, state::ethdb::ByteView b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The resolver's range check: -1 before the range, 0 in it, 1 after it.
int inRange(state::ethdb::ByteView key, state::ethdb::ByteView sk, size_t fixedbytes, uint8_t mask) {
  const size_t fb1 = fixedbytes - 1;
  const size_t n = std::min(key.size(), fb1);
  const int c = compareBytes(key.first(n), sk.first(fb1));
  if (c != 0) return c < 0 ? -1 : 1;
  if (key.size() <= fb1) return key.size() < fb1 ? -1 : 0;
  const uint8_t kb = key[fb1] & mask, sb = sk[fb1] & mask;
  return kb < sb ? -1 : (kb > sb ? 1 : 0);
}

std::deque<ResolveRequest> Requests(Trie& t, const std::vector<Hash>& keys) {
  std::deque<ResolveRequest> reqs;
  for (const Hash& k : keys) {
    auto [need, req] = t.NeedResolution({}, k.View());
    if (need) reqs.push_back(*req);
  }
  return reqs;
}

// Walks an account resolution of keys over a fresh trie as the cached
// resolver does, recording its cursor moves and the cache entries it uses.
void RecordWalk(World& w, const std::vector<Hash>& keys, Recording& rec) {
  auto t = Trie::New(w.s.root);
  auto reqs = Requests(*t, keys);
  std::vector<ResolveRequest*> sorted;
  for (auto& r : reqs) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto* a, auto* b) { return RequestLess(*a, *b); });
  ResolverStatefulCached r(0, sorted, hookSubtrie);
  // Plain variables, not a structured binding: the view lambda captures them
  // (clang 14 refuses captured bindings).
  auto params = r.PrepareResolveParams();
  const std::vector<Bytes>& startkeys = params.first;
  const std::vector<unsigned>& fixedbits = params.second;
  auto bytesmask = [](unsigned bits) {
    const unsigned shift = bits % 8;
    return std::pair<size_t, uint8_t>{(bits + 7) / 8,
                                      shift == 0 ? 0xff : static_cast<uint8_t>(0xff << (8 - shift))};
  };
  Error err = w.s.db->KV()->View([&](state::birch::Tx& tx) -> Error {
    state::birch::Cursor c(tx.Bucket(dbutils::NameBytes(dbutils::CurrentStateBucket)));
    state::birch::Cursor ih(tx.Bucket(dbutils::NameBytes(dbutils::IntermediateTrieHashBucket)));
    state::birch::KeyValue kv, ihkv;
    auto move = [&](bool cache, Step::Op op, state::ethdb::ByteView key) {
      state::birch::Cursor& cur = cache ? ih : c;
      state::birch::KeyValue& out = cache ? ihkv : kv;
      rec.steps.push_back({cache, op, op == Step::kNext ? Bytes() : Bytes(key.begin(), key.end())});
      out = op == Step::kSeek ? cur.Seek(key) : op == Step::kSeekTo ? cur.SeekTo(key) : cur.Next();
    };
    auto seekBoth = [&](const Bytes& key, Step::Op op) {
      move(false, op, key);
      move(true, op, key);
    };
    size_t range = 0;
    auto [fixedbytes, mask] = bytesmask(fixedbits[0]);
    Bytes startkey = startkeys[0];
    Bytes nibbles;
    seekBoth(startkey, Step::kSeek);
    while (kv.first || ihkv.first) {
      while (ihkv.first && ihkv.first->size() > 31) move(true, Step::kNext, {});
      while (kv.first && kv.first->size() > 32) move(false, Step::kNext, {});
      if (!kv.first && !ihkv.first) break;
      ++rec.passes;
      auto [fromCache, key] = keyIsBefore(ihkv.first, kv.first);
      if (fixedbytes > 0) {
        for (;;) {
          const int cmp = inRange(*key, startkey, fixedbytes, mask);
          if (cmp == 0) break;
          if (cmp < 0) {
            seekBoth(startkey, Step::kSeekTo);
            while (ihkv.first && ihkv.first->size() > 31) move(true, Step::kNext, {});
            if (!kv.first && !ihkv.first) return Error();
            std::tie(fromCache, key) = keyIsBefore(ihkv.first, kv.first);
            continue;
          }
          if (++range == startkeys.size()) return Error();
          std::tie(fixedbytes, mask) = bytesmask(fixedbits[range]);
          startkey = startkeys[range];
        }
      }
      DecompressNibbles(*key, nibbles);
      if (!fromCache) {
        move(false, Step::kNext, {});
        continue;
      }
      const size_t ext = sorted[r.reqIndices[range]]->extResolvePos;
      if (nibbles.size() >= ext &&
          r.rss[range]->HashOnly(std::span<const uint8_t>(nibbles).subspan(ext))) {
        rec.used.emplace(nibbles.begin(), nibbles.end());
        auto next = nextSubtree(*ihkv.first);
        if (!next) return Error();
        seekBoth(*next, Step::kSeek);
        continue;
      }
      move(true, Step::kNext, {});
    }
    return Error();
  });
  if (err) std::abort();
}

// The encodings of the nodes below n that the resolution hashes: all but
// those inside the sub-tries of cache entries used.
void CollectHashed(node* n, Bytes& path, hasher& h, Recording& rec) {
  if (n == nullptr || rec.used.count(std::string(path.begin(), path.end())) > 0) return;
  auto child = [&](node* c, uint8_t nibble) {
    path.push_back(nibble);
    CollectHashed(c, path, h, rec);
    path.pop_back();
  };
  if (auto* f = As<fullNode>(n)) {
    for (uint8_t i = 0; i < 16; ++i) child(f->Children[i].get(), i);
  } else if (auto* d = As<duoNode>(n)) {
    auto [i1, i2] = d->childrenIdx();
    child(d->child1.get(), i1);
    child(d->child2.get(), i2);
  } else if (auto* s = As<shortNode>(n)) {
    const size_t at = path.size();
    path.insert(path.end(), s->Key.begin(), s->Key.end());
    CollectHashed(s->Val.get(), path, h, rec);
    path.resize(at);
  } else {
    return;
  }
  const auto ref = n->reference();
  if (ref.size() != 32) return;
  auto [enc, err] = h.hashChildren(n, 0);
  const auto digest = state::crypto::keccak::Keccak256(enc);
  if (err || !std::equal(digest.begin(), digest.end(), ref.begin())) std::abort();
  rec.spans.emplace_back(rec.encodings.size(), enc.size());
  rec.encodings.insert(rec.encodings.end(), enc.begin(), enc.end());
  rec.permutations += enc.size() / state::crypto::keccak::kKeccak256Rate + 1;
}

// A traced resolution: its walk passes and the cache entries it used.
std::pair<size_t, size_t> TracedCounts(World& w, const std::vector<Hash>& keys) {
  auto t = Trie::New(w.s.root);
  auto reqs = Requests(*t, keys);
  Resolver r = NewResolver(0, true, 1);
  for (auto& q : reqs) r.AddRequest(&q);
  std::fflush(stdout);
  const int saved = dup(1);
  FILE* out = std::tmpfile();
  dup2(fileno(out), 1);
  Error err = r.ResolveStatefulCached(w.s.db.get(), 1, true);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  if (err || t->Hash() != w.s.root) std::abort();
  std::rewind(out);
  size_t passes = 0, cached = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    passes += std::strncmp(line, "For loop: ", 10) == 0;
    cached += std::strncmp(line, "Walker Cached: ", 15) == 0;
  }
  std::fclose(out);
  return {passes, cached};
}

World& TheWorld() {
  static std::unique_ptr<World> w;
  if (w) return *w;
  w = std::make_unique<World>();
  state::trie::testing::StateSpec spec;
  spec.accounts = kAccounts;
  spec.contractEvery = 0;
  w->s = state::trie::testing::MakeRandomState(kAccounts, spec);
  state::trie::testing::FillIntermediateHashes(*w->s.db, *w->s.full, 1, kAccounts);
  std::vector<Hash> all;
  all.reserve(w->s.accounts.size());
  for (auto& [k, a] : w->s.accounts) all.push_back(k);
  w->s.accounts.clear();
  std::mt19937_64 rng(7);
  HasherPtr h = newHasher(false);
  for (size_t n : {100, 1000}) {
    std::vector<Hash>& keys = w->asked[n];
    for (size_t i = 0; i < n; ++i) keys.push_back(all[rng() % all.size()]);
    Recording& rec = w->recordings[n];
    RecordWalk(*w, keys, rec);
    Bytes path;
    CollectHashed(w->s.full->root.get(), path, *h, rec);
    const auto [passes, cached] = TracedCounts(*w, keys);
    if (passes != rec.passes || cached != rec.used.size()) {
      std::fprintf(stderr, "recorded walk differs: passes %zu vs %zu, cache entries %zu vs %zu\n",
                   rec.passes, passes, rec.used.size(), cached);
      std::abort();
    }
  }
  w->s.full.reset();
  return *w;
}

void Report(benchmark::State& state, const Recording& rec, size_t n) {
  size_t cache = 0;
  for (const Step& s : rec.steps) cache += s.cache;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.counters["cst_steps"] = static_cast<double>(rec.steps.size() - cache);
  state.counters["ih_steps"] = static_cast<double>(cache);
  state.counters["ih_used"] = static_cast<double>(rec.used.size());
  state.counters["perms"] = static_cast<double>(rec.permutations);
}

void BM_ResolveStatefulCached(benchmark::State& state) {
  World& w = TheWorld();
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto t = Trie::New(w.s.root);
    auto reqs = Requests(*t, w.asked[n]);
    Resolver r = NewResolver(0, true, 1);
    for (auto& q : reqs) r.AddRequest(&q);
    state.ResumeTiming();
    Error err = r.ResolveStatefulCached(w.s.db.get(), 1, false);
    state.PauseTiming();
    if (err) state.SkipWithError(err.Message().c_str());
    t.reset();
    state.ResumeTiming();
  }
  Report(state, w.recordings[n], n);
}

void BM_ResolveStatefulCached_peer(benchmark::State& state) {
  World& w = TheWorld();
  const size_t n = static_cast<size_t>(state.range(0));
  const Recording& rec = w.recordings[n];
  auto sha = state::crypto::keccak::NewKeccak256();
  uint8_t digest[32];
  for (auto _ : state) {
    Error err = w.s.db->KV()->View([&](state::birch::Tx& tx) -> Error {
      state::birch::Cursor c(tx.Bucket(dbutils::NameBytes(dbutils::CurrentStateBucket)));
      state::birch::Cursor ih(tx.Bucket(dbutils::NameBytes(dbutils::IntermediateTrieHashBucket)));
      for (const Step& s : rec.steps) {
        state::birch::Cursor& cur = s.cache ? ih : c;
        auto kv = s.op == Step::kSeek     ? cur.Seek(s.key)
                  : s.op == Step::kSeekTo ? cur.SeekTo(s.key)
                                          : cur.Next();
        benchmark::DoNotOptimize(kv);
      }
      return Error();
    });
    if (err) state.SkipWithError(err.Message().c_str());
    state::bench::HashEachSpan(sha, rec.encodings, rec.spans, digest);
    benchmark::DoNotOptimize(digest);
  }
  Report(state, rec, n);
}

BENCHMARK(BM_ResolveStatefulCached)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveStatefulCached_peer)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
