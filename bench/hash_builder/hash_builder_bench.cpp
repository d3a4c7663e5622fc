// Roots of 10^6 sorted random 32-byte keys streamed through the structural
// generator into a hash-only builder: storage values, and accounts (nonce and
// balance). Reported in keys per second, with the Keccak-256 permutations per
// key and the allocations per key of one run after the first.
//
// The `_peer` twins are the bound: the same permutations over the same bytes
// in a bare loop. The bytes are the encodings of every node the builder
// hashes, collected once from a full build (whose nodes cache the same
// references) through the node hasher. The ratio is the cost of the
// generator's bookkeeping and of writing the encodings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "crypto/keccak/keccak.h"
#include "testutil/alloc_counter.h"
#include "trie/encoding.h"
#include "trie/gen_struct_step.h"
#include "trie/hashbuilder.h"
#include "trie/hasher.h"
#include "trie/test_keys.h"

namespace {

using namespace state::trie;
using state::common::Hash;
using Bytes = std::vector<uint8_t>;

// Keys and values lie in flat buffers, as a database walk hands them out,
// rather than in a million separate allocations.
struct Stream {
  static constexpr size_t kHexLen = 65;
  size_t n = 0;
  Bytes hex;  // the sorted keys as nibbles, kHexLen each
  Bytes valueBytes;
  std::vector<std::pair<size_t, size_t>> values;
  std::vector<uint64_t> nonces;
  std::vector<BigInt> balances;
  // The bound's input.
  Bytes encodings;
  std::vector<std::pair<size_t, size_t>> spans;
  uint64_t permutations = 0;
};

const HashOnlyFunc kHashOnly = [](std::span<const uint8_t>) { return true; };
const HashOnlyFunc kFull = [](std::span<const uint8_t>) { return false; };

// One root of the stream; accounts or values.
void Run(Stream& s, bool accounts, HashBuilder& hb, const HashOnlyFunc& hashOnly) {
  static std::vector<uint16_t> groups;
  GenStructStepLeafData leaf;
  GenStructStepAccountData account;
  account.FieldSet = AccountFieldSetNotContract;
  hb.Reset();
  const size_t n = s.n;
  auto key = [&](size_t i) {
    return i < n ? std::span<const uint8_t>(s.hex.data() + i * Stream::kHexLen, Stream::kHexLen)
                 : std::span<const uint8_t>();
  };
  for (size_t i = 0; i < n; ++i) {
    state::common::errors::Error err;
    if (accounts) {
      account.Nonce = s.nonces[i];
      account.Balance = s.balances[i];
      err = GenStructStep(hashOnly, key(i), key(i + 1), hb, account, groups, false);
    } else {
      rlphacks::RlpSerializableBytes v({s.valueBytes.data() + s.values[i].first, s.values[i].second});
      leaf.Value = &v;
      err = GenStructStep(hashOnly, key(i), key(i + 1), hb, leaf, groups, false);
    }
    if (err) std::abort();
  }
}

void Collect(node* n, hasher& h, Stream& s) {
  if (n == nullptr) return;
  if (auto* f = As<fullNode>(n)) {
    for (auto& c : f->Children) Collect(c.get(), h, s);
  } else if (auto* sn = As<shortNode>(n)) {
    Collect(sn->Val.get(), h, s);
  } else {
    return;
  }
  auto ref = n->reference();
  if (ref.size() != 32) return;
  auto [enc, err] = h.hashChildren(n, 0);
  // The node hasher must give the very bytes the builder hashed.
  auto d = state::crypto::keccak::Keccak256(enc);
  if (err || !std::equal(d.begin(), d.end(), ref.begin())) std::abort();
  s.spans.emplace_back(s.encodings.size(), enc.size());
  s.encodings.insert(s.encodings.end(), enc.begin(), enc.end());
  s.permutations += enc.size() / state::crypto::keccak::kKeccak256Rate + 1;
}

Stream& StreamOf(size_t n, bool accounts) {
  static std::map<std::pair<size_t, bool>, std::unique_ptr<Stream>> streams;
  auto& s = streams[{n, accounts}];
  if (s) return *s;
  s = std::make_unique<Stream>();
  std::mt19937_64 rng(n);
  std::vector<Bytes> keys(n);
  for (auto& k : keys) {
    k.resize(32);
    for (auto& b : k) b = static_cast<uint8_t>(rng());
  }
  std::sort(keys.begin(), keys.end(), state::trie::testkeys::BytesLess());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const auto& k : keys) {
    Bytes h = keybytesToHex(k);
    s->hex.insert(s->hex.end(), h.begin(), h.end());
    // Storage values: mostly short numbers, some full words.
    Bytes v(rng() % 4 == 0 ? 32 : 1 + rng() % 8);
    for (auto& b : v) b = static_cast<uint8_t>(rng() | 1);
    s->values.emplace_back(s->valueBytes.size(), v.size());
    s->valueBytes.insert(s->valueBytes.end(), v.begin(), v.end());
    s->nonces.push_back(rng() % 1000);
    s->balances.push_back(BigInt(static_cast<unsigned long>(rng() >> (rng() % 64))));
  }
  s->n = keys.size();
  HashBuilder hb;
  Run(*s, accounts, hb, kFull);
  auto [root, err] = hb.root();
  HasherPtr h = newHasher(false);
  Collect(root.get(), *h, *s);
  return *s;
}

void Report(benchmark::State& state, const Stream& s) {
  const double keys = static_cast<double>(s.n);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.n));
  state.counters["perm/key"] = static_cast<double>(s.permutations) / keys;
}

void BM_HashOnlyRoot(benchmark::State& state, bool accounts) {
  Stream& s = StreamOf(static_cast<size_t>(state.range(0)), accounts);
  HashBuilder hb;
  Run(s, accounts, hb, kHashOnly);
  // Allocations of one whole run after the first.
  const uint64_t before = state::testutil::Allocations();
  Run(s, accounts, hb, kHashOnly);
  const uint64_t allocs = state::testutil::Allocations() - before;
  for (auto _ : state) {
    Run(s, accounts, hb, kHashOnly);
    Hash h = hb.rootHash();
    benchmark::DoNotOptimize(h);
  }
  Report(state, s);
  state.counters["allocs/key"] = static_cast<double>(allocs) / static_cast<double>(s.n);
}

void BM_HashOnlyRoot_peer(benchmark::State& state, bool accounts) {
  Stream& s = StreamOf(static_cast<size_t>(state.range(0)), accounts);
  auto sha = state::crypto::keccak::NewKeccak256();
  uint8_t out[32];
  for (auto _ : state) {
    for (const auto& [at, len] : s.spans) {
      sha.Reset();
      sha.Write({s.encodings.data() + at, len});
      sha.Read(out);
    }
    benchmark::DoNotOptimize(out);
  }
  Report(state, s);
}

void BM_StorageRoot(benchmark::State& state) { BM_HashOnlyRoot(state, false); }
void BM_StorageRoot_peer(benchmark::State& state) { BM_HashOnlyRoot_peer(state, false); }
void BM_AccountRoot(benchmark::State& state) { BM_HashOnlyRoot(state, true); }
void BM_AccountRoot_peer(benchmark::State& state) { BM_HashOnlyRoot_peer(state, true); }

BENCHMARK(BM_StorageRoot)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorageRoot_peer)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccountRoot)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccountRoot_peer)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
