// What the replay benchmarks share: generated chains written as export
// files, and the timed loop of whole replays, each from an empty state file.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <random>
#include <vector>
#include <memory>
#include <sstream>
#include <string>

#include "cmd/state/sample/sample.h"
#include "cmd/state/startup.h"
#include "cmd/state/stateless/replay_testing.h"
#include "crypto/crypto.h"
#include "internal/debug/heap_sample.h"

namespace state::bench::replay {

using cmd::state::stateless::StatelessArgs;

struct Workload {
  std::unique_ptr<cmd::state::stateless::testing::Chain> chain;
  std::string dir;
  std::string uri;
  uint64_t gas = 0;
};

enum class Kind { kTransfers, kContracts, kSample, kFullBlocks };

// Stores word 2 of the input under word 1 and word 4 under word 3:
//   PUSH1 0x20 CALLDATALOAD PUSH1 0x00 CALLDATALOAD SSTORE
//   PUSH1 0x60 CALLDATALOAD PUSH1 0x40 CALLDATALOAD SSTORE STOP
// behind an initialiser that copies those 15 bytes out and returns them.
inline const std::vector<uint8_t>& TwoSlotStoreInit() {
  static const std::vector<uint8_t> code = {
      0x60, 0x0f, 0x60, 0x0c, 0x60, 0x00, 0x39, 0x60, 0x0f, 0x60, 0x00, 0xf3, 0x60, 0x20,
      0x35, 0x60, 0x00, 0x35, 0x55, 0x60, 0x60, 0x35, 0x60, 0x40, 0x35, 0x55, 0x00};
  return code;
}

// Full blocks: the first creates four two-slot contracts; every later one
// holds 90 transactions, half transfers among 400 accounts, half calls that
// write two of 256 slots of a contract.
inline core::testing::BlockFunc FullBlocks(uint64_t seed) {
  return [seed](core::testing::BlockGen& b) {
    std::mt19937_64 rng(seed * 0x9e3779b97f4a7c15ull + b.Number());
    const auto& keys = core::testing::TestKeys();
    auto word = [](uint64_t v) {
      std::vector<uint8_t> w(32);
      for (int i = 0; i < 8; ++i) w[31 - i] = static_cast<uint8_t>(v >> (8 * i));
      return w;
    };
    auto add = [&b](core::types::txdata tx, size_t key) {
      if (common::errors::Error err = b.AddTx(std::move(tx), key)) common::errors::Fatalf("full block: {}", err);
    };
    if (b.Index() == 0) {
      for (size_t k = 0; k < 4; ++k) {
        core::types::txdata tx;
        tx.Price = common::math::BigInt(1);
        tx.GasLimit = 200000;
        tx.Payload = TwoSlotStoreInit();
        add(std::move(tx), k);
      }
      return;
    }
    for (size_t i = 0; i < 90; ++i) {
      const size_t k = rng() % keys.size();
      core::types::txdata tx;
      tx.Price = common::math::BigInt(1);
      if (i % 2 == 0) {
        tx.GasLimit = 21000;
        tx.Amount = common::math::BigInt(1 + rng() % 1000);
        uint8_t to[20] = {0xac, 0xc0};
        const uint64_t n = rng() % 400;
        to[18] = static_cast<uint8_t>(n >> 8);
        to[19] = static_cast<uint8_t>(n);
        tx.Recipient = common::BytesToAddress(to);
      } else {
        tx.GasLimit = 120000;
        tx.Recipient = crypto::CreateAddress(keys[rng() % 4].address, 0);
        for (int s = 0; s < 2; ++s) {
          const std::vector<uint8_t> key = word(rng() % 256), value = word(1 + rng() % 1000000);
          tx.Payload.insert(tx.Payload.end(), key.begin(), key.end());
          tx.Payload.insert(tx.Payload.end(), value.begin(), value.end());
        }
      }
      add(std::move(tx), k);
    }
  };
}

// The tool's allocator settings and its start-up (metrics off), once.
inline void Start() {
  static bool done = [] {
    internal::debug::StartHeapSampling();
    static char arg0[] = "bench";
    static char* argv[] = {arg0, nullptr};
    state::cmd::state::Startup(1, argv);
    return true;
  }();
  (void)done;
}

// Made once per kind. REQUIRES: the tool's start-up has run.
inline const Workload& Get(Kind kind) {
  static Workload* w[4] = {};
  const int k = static_cast<int>(kind);
  if (!w[k]) {
    auto* x = new Workload();
    if (kind == Kind::kSample) {
      cmd::state::sample::Sample s = cmd::state::sample::MakeSample();
      x->chain = std::make_unique<cmd::state::stateless::testing::Chain>(std::move(s.maker),
                                                                         std::move(s.blocks));
    } else if (kind == Kind::kFullBlocks) {
      x->chain = std::make_unique<cmd::state::stateless::testing::Chain>(40, FullBlocks(11));
    } else {
      x->chain = std::make_unique<cmd::state::stateless::testing::Chain>(
          200, kind == Kind::kTransfers ? cmd::state::stateless::testing::Transfers(11)
                                        : core::testing::RandomWorkload(11, true));
    }
    static cmd::state::testing::TempDir tmp;
    x->dir = tmp.File(fmt::format("w{}", k));
    std::filesystem::create_directories(x->dir);
    x->uri = "exportfile://" + x->chain->Export(x->dir + "/chain.rlp");
    for (const auto& b : x->chain->blocks) x->gas += b->GasUsed();
    w[k] = x;
  }
  return *w[k];
}

// Replays w whole once per iteration, timing the replay alone; adjust sets
// the arguments. Counters blocks/s and Mgas/s.
inline void TimeReplays(benchmark::State& st, const Workload& w,
                        const std::function<void(StatelessArgs&)>& adjust) {
  uint64_t blocks = 0;
  for (auto _ : st) {
    st.PauseTiming();
    cmd::state::testing::TempDir run;
    StatelessArgs a = w.chain->Args(w.uri, run.path().string());
    adjust(a);
    std::filesystem::current_path(run.path());
    std::ostringstream out;
    st.ResumeTiming();
    cmd::state::stateless::StatelessResult r =
        cmd::state::stateless::Stateless(common::Background(), a, out);
    st.PauseTiming();
    std::filesystem::current_path(w.dir);
    if (r.status != 0) {
      st.SkipWithError(out.str().substr(0, 300).c_str());
      break;
    }
    blocks += w.chain->blocks.size();
    st.ResumeTiming();
  }
  st.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
  st.counters["Mgas/s"] =
      benchmark::Counter(static_cast<double>(w.gas) * static_cast<double>(st.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
}

}  // namespace state::bench::replay
