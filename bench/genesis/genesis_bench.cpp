// Block 0: ToBlock of a genesis on a new in-memory database, against its
// `_peer`, the root of the same accounts by the hash builder alone: the
// addresses hashed, the keys sorted and streamed through the structural
// generator in hash-only mode, with none of the state's bookkeeping
// (objects, journal, buffers, trie). Without an argument the built-in
// main-network genesis (8893 funded accounts); accounts:N a generated one
// of N funded accounts.
//
// Committing it as the replay's set-up does: BM_GenesisCommit, block 0 with
// its whole trie unloaded (CommitUnloaded, no history) into a new state
// file, against the same peer.
//
// Reading the genesis file of N accounts: BM_GenesisRead, the genesis
// reader (which streams the allocation into the record), against
// BM_GenesisRead_peer, the JSON library's parse of the same text into a
// document and nothing more. heldMB: the heap the record or the document
// holds (a reader that parses the document first holds both at once).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <malloc.h>

#include <nlohmann/json.hpp>
#include <string>
#include <map>
#include <memory>
#include <vector>

#include "core/genesis.h"
#include "core/testing/big_state.h"
#include "core/testing/chain_maker.h"
#include "ethdb/birch_database.h"
#include "crypto/keccak/keccak.h"
#include "trie/encoding.h"
#include "trie/gen_struct_step.h"
#include "trie/hashbuilder.h"

namespace {

using namespace state;

const core::Genesis& Mainnet() {
  static const core::Genesis g = core::DefaultGenesisBlock();
  return g;
}

const common::Hash kMainnetRoot =
    common::HexToHash("0xd7f8974fb5ac78d9ac099b9ad5018bedc2ce0a72dad1827a1709da30580f0544");

struct Sized {
  core::Genesis genesis;
  common::Hash root;
};

// The genesis of the benchmark's argument (0: the main network's) and its
// root. Generated ones are funded accounts only, as the peer handles.
const Sized& Get(int64_t accounts) {
  static std::map<int64_t, std::unique_ptr<Sized>> made;
  auto& s = made[accounts];
  if (!s) {
    s = std::make_unique<Sized>();
    if (accounts == 0) {
      s->genesis = Mainnet();
      s->root = kMainnetRoot;
    } else {
      const core::testing::BigState big(static_cast<size_t>(accounts), 3);
      s->genesis = big.Genesis(core::testing::WitnessReplayConfig());
      s->genesis.Alloc.erase(core::testing::BigState::Contract());
      auto [b, err] = s->genesis.ToBlock(nullptr, false);
      if (err) std::abort();
      s->root = b.block->Root();
    }
  }
  return *s;
}

int64_t Arg(const benchmark::State& state) { return state.range(0); }

void BM_GenesisToBlock(benchmark::State& state) {
  const Sized& s = Get(Arg(state));
  const core::Genesis& g = s.genesis;
  for (auto _ : state) {
    auto [b, err] = g.ToBlock(nullptr, false);
    if (err || b.block->Root() != s.root) std::abort();
    benchmark::DoNotOptimize(b.block);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g.Alloc.size()));
}

struct Key {
  common::Hash hash;
  const core::GenesisAccount* account;
};

void BM_GenesisToBlock_peer(benchmark::State& state) {
  const Sized& s = Get(Arg(state));
  const core::Genesis& g = s.genesis;
  std::vector<Key> keys;
  keys.reserve(g.Alloc.size());
  std::vector<uint8_t> hex;
  std::vector<uint16_t> groups;
  trie::HashBuilder hb;
  trie::GenStructStepAccountData data;
  data.FieldSet = trie::AccountFieldSetNotContract;
  const trie::HashOnlyFunc hashOnly = [](std::span<const uint8_t>) { return true; };
  for (auto _ : state) {
    keys.clear();
    for (const auto& [address, account] : g.Alloc) {
      auto d = crypto::keccak::Keccak256(address.View());
      keys.push_back(Key{common::Hash(d), &account});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.hash < b.hash; });
    hex.resize(keys.size() * 65);
    for (size_t i = 0; i < keys.size(); ++i)
      trie::keybytesToHexInto(keys[i].hash.View(), &hex[i * 65]);
    auto key = [&](size_t i) {
      return i < keys.size() ? std::span<const uint8_t>(hex.data() + i * 65, 65)
                             : std::span<const uint8_t>();
    };
    hb.Reset();
    for (size_t i = 0; i < keys.size(); ++i) {
      data.Balance = keys[i].account->Balance;
      data.Nonce = keys[i].account->Nonce;
      if (trie::GenStructStep(hashOnly, key(i), key(i + 1), hb, data, groups, false)) std::abort();
    }
    if (hb.rootHash() != s.root) std::abort();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g.Alloc.size()));
}

void BM_GenesisCommit(benchmark::State& state) {
  const Sized& s = Get(Arg(state));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("genesis_bench_" + std::to_string(::getpid()));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    auto [db, err] = ethdb::NewBirchDatabase((dir / "state").string(), std::chrono::seconds(1));
    if (err) std::abort();
    state.ResumeTiming();
    auto [g, cerr] = s.genesis.CommitUnloaded(*db, false);
    if (cerr || g.block->Root() != s.root) std::abort();
    state.PauseTiming();
    db->Close();
    db.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.genesis.Alloc.size()));
}

void BM_GenesisCommit_peer(benchmark::State& state) { BM_GenesisToBlock_peer(state); }

// Heap bytes in use, in MB.
double HeapMB() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

const std::string& FileText(int64_t accounts) {
  static std::map<int64_t, std::string> made;
  std::string& text = made[accounts];
  if (text.empty()) text = Get(accounts).genesis.MarshalJSON();
  return text;
}

// read returns what it built; heldMB is the heap it holds while alive.
template <class Read>
void Reading(benchmark::State& state, Read&& read) {
  const std::string& text = FileText(Arg(state));
  double held = 0;
  for (auto _ : state) {
    const double base = HeapMB();
    auto result = read(text);
    state.PauseTiming();
    held = std::max(held, HeapMB() - base);
    { auto gone = std::move(result); }
    state.ResumeTiming();
  }
  state.counters["heldMB"] = held;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_GenesisRead(benchmark::State& state) {
  const size_t want = Get(Arg(state)).genesis.Alloc.size();
  Reading(state, [want](const std::string& text) {
    auto g = std::make_unique<core::Genesis>();
    if (g->UnmarshalJSON(text) || g->Alloc.size() != want) std::abort();
    return g;
  });
}

void BM_GenesisRead_peer(benchmark::State& state) {
  Reading(state, [](const std::string& text) {
    return std::make_unique<nlohmann::json>(nlohmann::json::parse(text));
  });
}

BENCHMARK(BM_GenesisToBlock)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenesisToBlock_peer)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenesisToBlock)->ArgName("accounts")->Arg(100000)->Arg(1000000)->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenesisToBlock_peer)->ArgName("accounts")->Arg(100000)->Arg(1000000)->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenesisCommit)->ArgName("accounts")->Arg(100000)->Arg(1000000)->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenesisCommit_peer)->ArgName("accounts")->Arg(100000)->Arg(1000000)->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenesisRead)->ArgName("accounts")->Arg(100000)->Arg(1000000)->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenesisRead_peer)->ArgName("accounts")->Arg(100000)->Arg(1000000)->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
