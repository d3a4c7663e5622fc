/*
 * Builds the engine in its fake modes and runs its common parts: start-up, closing, the thread
 * count, sealing and the wait for verification threads. Seal answers at once in the fake modes and
 * otherwise hands the job to sealLocal. Here the thread count is guarded by lock, and the number
 * of running verifications by the mutex in verifiers_.
 */
#include "consensus/ethash/ethash.h"

#include <thread>

#include "consensus/ethash/difficulty.h"
#include "consensus/ethash/rewards.h"
#include "core/types/block.h"

namespace state::consensus::ethash {

// A repeated call runs both initialisers again but builds the engine only once, as it is held in a
// function-local static.
void Init() {
  initRewards();
  initDifficulty();
  // The process's real engine: nothing uses or closes it, but its remote
  // sealer waits for work and its meter ticks for the whole run.
  static Ethash* const shared =
      New(Config{"", 3, 0, "", 1, 0, ModeNormal, nullptr}, {}, false).release();
  (void)shared;
}

Ethash::Ethash(Config c) : config(std::move(c)) {}

// The wait comes before the members are destroyed, so verification threads still have a whole
// engine to work with.
Ethash::~Ethash() { WaitVerifications(); }

std::unique_ptr<Ethash> NewFaker() {
  Config c;
  c.PowMode = ModeFake;
  return std::unique_ptr<Ethash>(new Ethash(std::move(c)));
}

std::unique_ptr<Ethash> NewFullFaker() {
  Config c;
  c.PowMode = ModeFullFake;
  return std::unique_ptr<Ethash>(new Ethash(std::move(c)));
}

log::Logger& Ethash::logger() const { return config.Log ? *config.Log : log::Root(); }

int64_t Ethash::UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

common::errors::Error Ethash::Close() {
  // A second caller waits until the first has finished closing, then returns without sending the
  // request again.
  std::call_once(closeOnce, [this] {
    if (!remote) return;
    remote->requestExit.Close();
    (void)remote->exitCh.Recv();  // nullopt once the loop has closed it
  });
  return {};
}

int Ethash::Threads() const {
  std::lock_guard guard(lock);
  return threads;
}

void Ethash::SetThreads(int n) {
  std::lock_guard guard(lock);
  if (shared != nullptr) {
    shared->SetThreads(n);
    return;
  }
  threads = n;
  // Only a running sealing job listens; nobody waits for the signal.
  if (update) (void)update->TrySend(true);
}


common::errors::Error Ethash::Seal(const Cancel& ctx, ChainReader& chain,
                                   std::shared_ptr<core::types::Block> block,
                                   SealResults results, StopChan stop) {
  if (!fake()) return sealLocal(ctx, chain, std::move(block), std::move(results), std::move(stop));
  core::types::Header header = block->Header();
  header.Nonce = core::types::BlockNonce();
  header.MixDigest = common::Hash();
  ResultWithContext sealed{ctx, block->WithSeal(header)};
  // A missing channel or a refused send loses the sealed block with a warning only; the call still
  // returns no error.
  if (!results || results->TrySend(std::move(sealed)) != common::chan::Status::kOk) {
    logger().Warn("Sealing result is not read by miner", "mode", "fake", "sealhash",
                  SealHash(header));
  }
  return {};
}

size_t Ethash::VerifyWorkers() const {
  if (verifyWorkers_ > 0) return verifyWorkers_;
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; one worker is then used.
  return n == 0 ? 1 : n;
}

void Ethash::WaitVerifications() {
  std::unique_lock guard(verifiers_->mu);
  verifiers_->cv.wait(guard, [&] { return verifiers_->running == 0; });
}

size_t Ethash::RunningVerifications() {
  std::lock_guard guard(verifiers_->mu);
  return verifiers_->running;
}

}  // namespace state::consensus::ethash
