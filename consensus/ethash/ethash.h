// The proof-of-work engine. The tool builds it in the fake modes, where
// nothing checks a nonce: it credits the rewards, computes the difficulty
// and checks headers and uncles (everything but the seal, in ModeFake; not
// even that, in ModeFullFake).
//
// Thread-safety: every operation may be called from any thread. The engine
// must outlive the threads its VerifyHeaders starts; its destructor waits for
// them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/chan/chan.h"
#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/mclock/mclock.h"
#include "consensus/consensus.h"
#include "consensus/ethash/items.h"
#include "consensus/ethash/lru.h"
#include "consensus/ethash/remote_sealer.h"
#include "log/logger.h"
#include "metrics/kinds.h"

namespace state::consensus::ethash {

// The proof-of-work mode.
enum Mode : unsigned {
  ModeNormal = 0,
  // Forwards to a shared engine; as Normal here, but Hashrate reports the
  // local meter only.
  ModeShared = 1,
  // The real algorithm on test sizes.
  ModeTest = 2,
  // Full header and uncle checks; the seal check only waits and fails at one
  // block; sealing answers at once.
  ModeFake = 3,
  // As ModeFake, and header and uncle verification accept everything.
  ModeFullFake = 4,
};

struct Config {
  std::string CacheDir;  // empty: caches only in memory
  int CachesInMem = 0;
  int CachesOnDisk = 0;
  std::string DatasetDir;  // empty: datasets only in memory
  int DatasetsInMem = 0;
  int DatasetsOnDisk = 0;
  Mode PowMode = ModeNormal;
  // Every record of the engine goes here; null: the root logger.
  log::LoggerPtr Log;
};

class Ethash final : public Engine {
 public:
  // Unix seconds now.
  using WallClock = std::function<int64_t()>;

  ~Ethash() override;
  Ethash(const Ethash&) = delete;
  Ethash& operator=(const Ethash&) = delete;

  // Local mining threads: 0 = one per processor, negative = none.
  int Threads() const;
  // Sets the thread count and tells a running sealing job, if one listens.
  void SetThreads(int threads);
  // Hashes per second over the last minute; 0 for an engine without a meter
  // (the fakes).
  double Hashrate() const;

  std::vector<API> APIs(ChainReader& chain) override;
  std::pair<common::Address, common::errors::Error> Author(
      const core::types::Header& header) override;
  common::math::BigInt CalcDifficulty(ChainReader& chain, uint64_t time,
                                      const core::types::Header& parent) override;
  common::errors::Error Close() override;
  void Finalize(const params::ChainConfig& config, const core::types::Header& header,
                core::state::IntraBlockState& state, const core::types::Transactions& txs,
                std::span<const core::types::Header> uncles) override;
  std::pair<std::shared_ptr<core::types::Block>, common::errors::Error> FinalizeAndAssemble(
      const params::ChainConfig& config, const core::types::Header& header,
      core::state::IntraBlockState& state, const core::types::Transactions& txs,
      std::span<const core::types::Header> uncles, const core::types::Receipts& receipts) override;
  // Sets the difficulty from the parent; "unknown ancestor" (header
  // unchanged) without one.
  common::errors::Error Prepare(ChainReader& chain, core::types::Header& header) override;
  common::errors::Error Seal(const Cancel& ctx, ChainReader& chain,
                             std::shared_ptr<core::types::Block> block, SealResults results,
                             StopChan stop) override;
  common::Hash SealHash(const core::types::Header& header) override;
  common::errors::Error VerifyHeader(ChainReader& chain, const core::types::Header& header,
                                     bool seal) override;
  // Checks the headers on up to VerifyWorkers() threads, one result per
  // header in input order. chain must stay valid until every result is out,
  // or after an abort until WaitVerifications returns.
  Verification VerifyHeaders(ChainReader& chain, std::span<const core::types::Header> headers,
                             const std::vector<bool>& seals) override;
  common::errors::Error VerifySeal(ChainReader& chain, const core::types::Header& header) override;
  common::errors::Error VerifyUncles(ChainReader& chain, const core::types::Block& block) override;

  // The processor limit of VerifyHeaders: its worker count is the smaller of
  // this and the number of headers. 0 (the default): the processor count.
  void SetVerifyWorkers(size_t n) { verifyWorkers_ = n; }
  size_t VerifyWorkers() const;
  // Waits until every thread VerifyHeaders started has ended.
  void WaitVerifications();
  // Verification threads running now.
  size_t RunningVerifications();

  // Test seams: the clock of the future-block check, the clock the fake
  // seal check sleeps on, and the fake seal's failing block and delay.
  void SetWallClockForTest(WallClock now) { now_ = std::move(now); }
  void SetSleepClockForTest(const common::mclock::Clock& clock) { sleepClock_ = &clock; }
  void SetFakeFailForTest(uint64_t number) { fakeFail = number; }
  void SetFakeDelayForTest(std::chrono::nanoseconds d) { fakeDelay = d; }

 private:
  friend std::unique_ptr<Ethash> NewFaker();
  friend std::unique_ptr<Ethash> NewFullFaker();
  friend std::unique_ptr<Ethash> New(Config config, std::vector<std::string> notify,
                                     bool noverify);
  // Only the fields of the record; nothing is started.
  explicit Ethash(Config config);

  log::Logger& logger() const;
  bool fake() const { return config.PowMode == ModeFake || config.PowMode == ModeFullFake; }

  common::errors::Error verifyHeader(ChainReader& chain, const core::types::Header& header,
                                     const core::types::Header& parent, bool uncle, bool seal);
  common::errors::Error verifySeal(ChainReader& chain, const core::types::Header& header,
                                   bool fulldag);
  // The mix digest and result of the header's seal: the full method when
  // asked and the epoch's dataset is already generated, else the light one.
  std::pair<std::pair<common::Hash, common::Hash>, common::errors::Error> sealDigest(
      const core::types::Header& header, bool fulldag);
  // The generated verification cache of block's epoch; the next epoch's is
  // made ahead on a thread of its own.
  std::shared_ptr<cache> epochCache(uint64_t block);
  // The dataset of block's epoch: generated before returning, or with async
  // (when not generated yet) on a thread of its own while this returns.
  std::shared_ptr<dataset> epochDataset(uint64_t block, bool async);
  bool testSizes() const { return config.PowMode == ModeTest; }
  // Local sealing: one search from seed upwards, reporting to found.
  void mine(const Cancel& ctx, std::shared_ptr<core::types::Block> block, int id, uint64_t seed,
            std::shared_ptr<common::chan::Chan<std::shared_ptr<core::types::Block>>> found,
            std::shared_ptr<std::atomic<bool>> abort);
  // The seal check of the real modes.
  common::errors::Error checkSeal(const core::types::Header& header, bool fulldag);
  common::errors::Error sealLocal(const Cancel& ctx, ChainReader& chain,
                                  std::shared_ptr<core::types::Block> block, SealResults results,
                                  StopChan stop);
  int64_t now() const { return now_ ? now_() : UnixNow(); }
  static int64_t UnixNow();

  // Counts the threads of VerifyHeaders; shared with them so the last one
  // can report its end after the engine has stopped waiting.
  struct threadCount {
    std::mutex mu;
    std::condition_variable cv;
    size_t running = 0;
  };

  Config config;
  // The epoch LRUs and the remote sealer belong to the real modes; the
  // fakes have none.
  std::shared_ptr<lru<cache>> caches;
  std::shared_ptr<lru<dataset>> datasets;
  std::optional<std::mt19937_64> rand;  // made on first use, under lock
  int threads = 0;
  std::shared_ptr<common::chan::Chan<bool>> update;  // absent in the fakes
  std::shared_ptr<metrics::Meter> hashrate;          // absent in the fakes
  std::shared_ptr<remoteSealer> remote;              // absent in the fakes
  Ethash* shared = nullptr;  // nothing sets it
  uint64_t fakeFail = 0;
  std::chrono::nanoseconds fakeDelay{0};
  mutable std::mutex lock;
  std::once_flag closeOnce;

  WallClock now_;
  const common::mclock::Clock* sleepClock_ = &common::mclock::System();
  size_t verifyWorkers_ = 0;
  std::shared_ptr<threadCount> verifiers_ = std::make_shared<threadCount>();
};

// Package start-up: builds the block rewards and the difficulty rules'
// constants.
void Init();

// A real engine: epoch LRUs, a meter that runs with metrics off, and the
// remote sealer, whose thread runs until Close.
std::unique_ptr<Ethash> New(Config config, std::vector<std::string> notify, bool noverify);

// An engine in ModeFake with the root logger, no caches, meter or remote
// sealer, failing the seal of block 0 only, without delay.
std::unique_ptr<Ethash> NewFaker();
// The same in ModeFullFake.
std::unique_ptr<Ethash> NewFullFaker();

}  // namespace state::consensus::ethash
