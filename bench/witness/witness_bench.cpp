// Writing and reading a generated block witness of a few MB (branches,
// hashes, leaves and account leaves with 32-byte keys, values and hashes, an
// extension or code now and then), in witness bytes per second. The peer
// encodes and decodes the same items as one CBOR array with nlohmann-json;
// its figures are given in the witness's bytes too, so times compare directly.
// "allocs/op" counts allocations per operator in one pass.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <map>
#include <random>
#include <vector>

#include "testutil/alloc_counter.h"
#include "trie/witness.h"
#include "trie/witness_key.h"

namespace {

using namespace state;
using Bytes = std::vector<uint8_t>;

Bytes Random(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A 32-byte key spelled as 64 nibbles of 0 to 15, followed by the terminator 16, so 65 elements in
// all.
Bytes Key(std::mt19937_64& rng) {
  Bytes k(64);
  for (auto& n : k) n = static_cast<uint8_t>(rng() % 16);
  k.push_back(16);
  return k;
}

// The fixed seed makes the witness depend on ops alone, so every run measures the same bytes. The
// operators are drawn independently and do not describe a real trie, which is enough for writing
// and reading them.
trie::Witness Generate(size_t ops) {
  std::mt19937_64 rng(42);
  trie::Witness w;
  w.Operators.reserve(ops);
  for (size_t i = 0; i < ops; ++i) {
    // One draw picks the kind: about 30 % hashes, 20 % branches, 25 % value leaves, 20 % account
    // leaves, 4 % extensions and 1 % codes. At 2000 bytes each, the codes still carry much of the
    // size: 100000 operators hold about 1000 of them, or 2 MB.
    const unsigned r = rng() % 100;
    if (r < 30) {
      common::Hash h;
      h.SetBytes(Random(rng, 32));
      w.Operators.push_back(trie::OperatorHash{h});
    } else if (r < 50) {
      w.Operators.push_back(trie::OperatorBranch{static_cast<uint32_t>(rng() & 0xffff)});
    } else if (r < 75) {
      w.Operators.push_back(trie::OperatorLeafValue{Key(rng), Random(rng, 32)});
    } else if (r < 95) {
      trie::OperatorLeafAccount a;
      a.Key = Key(rng);
      a.Nonce = rng() % 1000;
      a.Balance = common::math::BigInt::FromBytes(Random(rng, 12));
      // About a quarter of the account leaves have storage, and exactly those have code as well.
      a.HasStorage = rng() % 4 == 0;
      a.HasCode = a.HasStorage;
      w.Operators.push_back(std::move(a));
    } else if (r < 99) {
      // One to eight nibbles without the terminator, unlike the leaf keys.
      Bytes k(1 + rng() % 8);
      for (auto& n : k) n = static_cast<uint8_t>(rng() % 16);
      w.Operators.push_back(trie::OperatorExtension{k});
    } else {
      w.Operators.push_back(trie::OperatorCode{Random(rng, 2000)});
    }
  }
  return w;
}

// The same items as one CBOR array: opcode, then the fields as CBOR items.
nlohmann::json AsJson(const trie::Witness& w) {
  nlohmann::json arr = nlohmann::json::array();
  arr.push_back(w.Header.Version);
  for (const auto& op : w.Operators) {
    // The position of the alternative in the variant serves as the opcode.
    arr.push_back(op.index());
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, trie::OperatorLeafValue>) {
            arr.push_back(nlohmann::json::binary(trie::keyNibblesToBytes(o.Key)));
            arr.push_back(nlohmann::json::binary(*o.Value));
          } else if constexpr (std::is_same_v<T, trie::OperatorExtension>) {
            arr.push_back(nlohmann::json::binary(trie::keyNibblesToBytes(o.Key)));
          } else if constexpr (std::is_same_v<T, trie::OperatorBranch>) {
            arr.push_back(o.Mask);
          } else if constexpr (std::is_same_v<T, trie::OperatorHash>) {
            arr.push_back(nlohmann::json::binary(o.Hash.Bytes()));
          } else if constexpr (std::is_same_v<T, trie::OperatorCode>) {
            arr.push_back(nlohmann::json::binary(o.Code));
          } else if constexpr (std::is_same_v<T, trie::OperatorLeafAccount>) {
            arr.push_back(nlohmann::json::binary(trie::keyNibblesToBytes(o.Key)));
            // The shift binds tighter than the or, so storage lands in bit 1 and code in bit 0,
            // while 4 and 8 are set for every account: 12 with neither, 15 with both.
            arr.push_back(o.HasCode | o.HasStorage << 1 | 4 | 8);
            arr.push_back(o.Nonce);
            arr.push_back(nlohmann::json::binary(o.Balance.Bytes()));
          }
        },
        op);
  }
  return arr;
}

// One witness in the four forms the benchmarks need: the operators and their encoding for one
// side, the JSON value and its CBOR encoding for the peer.
struct Fixture {
  trie::Witness w;
  Bytes bytes;
  nlohmann::json json;
  Bytes jsonCbor;
};

// Builds the fixture for an operator count once and keeps it for the life of the process. Map
// nodes do not move on insertion, so references handed out earlier stay valid when another size is
// added.
const Fixture& Get(size_t ops) {
  static std::map<size_t, Fixture>* cache = new std::map<size_t, Fixture>();
  auto it = cache->find(ops);
  if (it != cache->end()) return it->second;
  Fixture f;
  f.w = Generate(ops);
  common::io::VectorWriter writer(f.bytes);
  f.w.WriteTo(writer);
  f.json = AsJson(f.w);
  f.jsonCbor = nlohmann::json::to_cbor(f.json);
  return cache->emplace(ops, std::move(f)).first->second;
}

// Takes the throughput from the witness size for the peers too, although they process jsonCbor.
// allocs covers a single pass, so it is divided by the operators alone: 200000 allocations for
// 100000 operators give 2.
void Report(benchmark::State& st, const Fixture& f, uint64_t allocs) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * f.bytes.size()));
  st.counters["witness_MB"] = static_cast<double>(f.bytes.size()) / 1e6;
  st.counters["allocs/op"] = static_cast<double>(allocs) / static_cast<double>(f.w.Operators.size());
}

void BM_WitnessWrite(benchmark::State& st) {
  const Fixture& f = Get(static_cast<size_t>(st.range(0)));
  Bytes out;
  out.reserve(f.bytes.size());
  uint64_t allocs = 0;
  for (auto _ : st) {
    // clear keeps the capacity reserved above, so no pass pays for growing the buffer from
    // nothing.
    out.clear();
    common::io::VectorWriter writer(out);
    const uint64_t before = testutil::Allocations();
    auto [stats, err] = f.w.WriteTo(writer);
    // Overwritten on every pass, so the last pass is the one reported.
    allocs = testutil::Allocations() - before;
    benchmark::DoNotOptimize(stats);
  }
  Report(st, f, allocs);
}

void BM_WitnessWrite_peer(benchmark::State& st) {
  const Fixture& f = Get(static_cast<size_t>(st.range(0)));
  Bytes out;
  out.reserve(f.jsonCbor.size());
  uint64_t allocs = 0;
  for (auto _ : st) {
    out.clear();
    const uint64_t before = testutil::Allocations();
    // This overload appends to out, so without the clear each pass would add another copy.
    nlohmann::json::to_cbor(f.json, out);
    allocs = testutil::Allocations() - before;
    benchmark::DoNotOptimize(out.data());
  }
  Report(st, f, allocs);
}

void BM_WitnessRead(benchmark::State& st) {
  const Fixture& f = Get(static_cast<size_t>(st.range(0)));
  uint64_t allocs = 0;
  for (auto _ : st) {
    // Reading uses the reader up, so each pass starts with a new one at the first byte.
    common::io::SpanReader r(f.bytes);
    const uint64_t before = testutil::Allocations();
    // The decoded witness dies at the end of the loop body, so freeing it is timed as well; the
    // peer's json value is treated alike.
    auto [w, err] = trie::NewWitnessFromReader(r, false);
    allocs = testutil::Allocations() - before;
    benchmark::DoNotOptimize(w.Operators.data());
  }
  Report(st, f, allocs);
}

void BM_WitnessRead_peer(benchmark::State& st) {
  const Fixture& f = Get(static_cast<size_t>(st.range(0)));
  uint64_t allocs = 0;
  for (auto _ : st) {
    const uint64_t before = testutil::Allocations();
    nlohmann::json j = nlohmann::json::from_cbor(f.jsonCbor);
    allocs = testutil::Allocations() - before;
    benchmark::DoNotOptimize(j.size());
  }
  Report(st, f, allocs);
}

// About 1.2 MB and 6 MB of witness.
BENCHMARK(BM_WitnessWrite)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
// The argument is the operator count passed to Get, so a benchmark and its peer with equal
// arguments work on the same fixture.
BENCHMARK(BM_WitnessWrite_peer)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WitnessRead)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WitnessRead_peer)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
