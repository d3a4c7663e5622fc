// Support of the replay tests and benchmark: generated chains written as a
// genesis file, export files and chain databases, replays run in a working
// folder of their own, and whole buckets read back from a state file.
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cmd/state/stateless/files_testing.h"
#include "common/errors/panic.h"
#include "cmd/state/stateless/stateless.h"
#include "core/testing/chain_maker.h"
#include "ethdb/birch_database.h"
#include "params/networks.h"
#include "rlp/encode.h"

namespace state::cmd::state::stateless::testing {

using Buckets = std::map<std::string, std::map<std::string, std::string>>;

// Every record of the named buckets of the database file at path.
inline Buckets ReadBuckets(const std::string& path, std::initializer_list<std::string_view> names) {
  Buckets out;
  auto [db, err] = ethdb::NewBirchDatabase(path);
  if (err) return out;
  for (std::string_view name : names) {
    auto& m = out[std::string(name)];
    const ethdb::ByteView b(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    (void)db->Walk(b, {}, 0, [&](ethdb::ByteView k, ethdb::ByteView v) {
      m.emplace(std::string(k.begin(), k.end()), std::string(v.begin(), v.end()));
      return std::pair<bool, Error>{true, Error()};
    });
  }
  db->Close();
  return out;
}

// Whether pattern matches somewhere in text: "%h" stands for hex digits,
// "%d" for decimal digits, "%f" for a decimal number with an optional
// fraction, "%*" for anything but a line end (each one or more characters);
// everything else stands for itself.
inline bool MatchAt(std::string_view t, std::string_view p) {
  if (p.empty()) return true;
  if (p.size() >= 2 && p[0] == '%') {
    auto in = [&](char c) {
      switch (p[1]) {
        case 'h': return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        case 'd': return c >= '0' && c <= '9';
        case 'f': return (c >= '0' && c <= '9') || c == '.';
        default: return c != '\n';
      }
    };
    for (size_t n = 1; n <= t.size() && in(t[n - 1]); ++n) {
      if (MatchAt(t.substr(n), p.substr(2))) return true;
    }
    return false;
  }
  return !t.empty() && t[0] == p[0] && MatchAt(t.substr(1), p.substr(1));
}
inline bool Matches(std::string_view text, std::string_view pattern) {
  for (size_t i = 0; i <= text.size(); ++i) {
    if (MatchAt(text.substr(i), pattern)) return true;
  }
  return false;
}

// Transfers only: between the test keys and to fresh addresses.
inline core::testing::BlockFunc Transfers(uint64_t seed) {
  return [seed](core::testing::BlockGen& b) {
    std::mt19937_64 rng(seed * 31 + b.Number());
    const auto& keys = core::testing::TestKeys();
    for (size_t i = 0, n = 1 + rng() % 5; i < n; ++i) {
      core::types::txdata tx;
      tx.Price = common::math::BigInt(1);
      tx.GasLimit = 21000;
      tx.Amount = common::math::BigInt(1 + rng() % 1000);
      tx.Recipient = core::testing::RandomRecipient(rng);
      if (Error err = b.AddTx(std::move(tx), rng() % keys.size())) {
        common::errors::Fatalf("transfer: {}", err);
      }
    }
  };
}

// A generated chain of n blocks on a funded genesis under the witness replay
// configuration.
struct Chain {
  std::unique_ptr<core::testing::ChainMaker> maker;
  core::types::Blocks blocks;

  Chain(std::unique_ptr<core::testing::ChainMaker> m, core::types::Blocks b)
      : maker(std::move(m)), blocks(std::move(b)) {}
  Chain(size_t n, const core::testing::BlockFunc& gen) {
    auto config = core::testing::WitnessReplayConfig();
    maker = std::make_unique<core::testing::ChainMaker>(core::testing::FundedGenesis(config));
    auto [b, err] = maker->Generate(*maker->Genesis(), n, gen);
    if (err) common::errors::Fatalf("generate: {}", err);
    blocks = std::move(b);
  }
  // The export file of the chain (from the genesis on).
  std::string Export(const std::string& path, bool gzip = false) const {
    if (Error err = maker->WriteExport(path, blocks.back()->Hash(), gzip)) {
      common::errors::Fatalf("export: {}", err);
    }
    return path;
  }
  // A chain database holding the chain.
  std::string Database(const std::string& path) const {
    auto [db, err] = ethdb::NewBirchDatabase(path);
    if (err) common::errors::Fatalf("open: {}", err);
    if (Error werr = maker->WriteToDatabase(*db, blocks.back()->Hash())) {
      common::errors::Fatalf("write chain: {}", werr);
    }
    db->Close();
    return path;
  }
  StatelessArgs Args(const std::string& uri, const std::string& dir) const {
    StatelessArgs a;
    a.blockSourceURI = uri;
    a.statefile = dir + "/state";
    a.statsfile = dir + "/stateless.csv";
    a.createDb = BirchOpener();
    a.genesis = maker->GenesisSpec();
    return a;
  }
};

// The chain's export file with block k's state root altered.
inline std::string ExportWithBadRoot(const Chain& c, uint64_t k, const std::string& path) {
  core::types::Blocks blocks{c.maker->Genesis()};
  blocks.insert(blocks.end(), c.blocks.begin(), c.blocks.end());
  core::types::Header h = blocks[k]->Header();
  h.Root.data()[0] ^= 1;
  blocks[k] = blocks[k]->WithSeal(h);
  std::vector<uint8_t> bytes;
  for (const auto& b : blocks) {
    auto [enc, err] = rlp::EncodeToBytes(*b);
    bytes.insert(bytes.end(), enc.begin(), enc.end());
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return "exportfile://" + path;
}

// A replay run with the working folder at dir, its output kept.
struct Run {
  StatelessResult result;
  std::string out;
};
inline Run Replay(const std::string& dir, const StatelessArgs& a, const StatelessHooks& hooks = {},
                  const common::Context& ctx = common::Background()) {
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::ostringstream out;
  Run r;
  r.result = Stateless(ctx, a, out, hooks);
  r.out = out.str();
  std::filesystem::current_path(back);
  return r;
}

// A clock that moves on by step each time it is read, so that a replay
// reads a minute passing every few blocks.
class StepClock final : public common::mclock::Clock {
 public:
  explicit StepClock(common::mclock::Duration step) : step_(step) {}
  common::mclock::AbsTime Now() const override {
    return common::mclock::AbsTime(now_.fetch_add(step_.count()) + step_.count());
  }
  void Sleep(common::mclock::Duration) const override {}

 private:
  common::mclock::Duration step_;
  mutable std::atomic<int64_t> now_{0};
};

// Stops a replay once the block before `at` is done.
inline StatelessHooks InterruptAt(uint64_t at) {
  StatelessHooks h;
  h.interrupt = [at](uint64_t next) { return next == at; };
  return h;
}

}  // namespace state::cmd::state::stateless::testing
