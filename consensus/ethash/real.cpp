// The real modes of the engine: epoch caches and datasets, the light and full
// seal methods, local sealing and the remote sealer's services.

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/errors/panic.h"
#include "common/random.h"
#include "consensus/ethash/algorithm.h"
#include "consensus/ethash/ethash.h"
#include "consensus/ethash/target.h"
#include "core/types/block.h"
#include "metrics/meter.h"
#include "metrics/thread.h"

namespace state::consensus::ethash {

namespace chan = common::chan;
using common::errors::Error;
using core::types::Block;
using core::types::Header;

namespace {

constexpr uint64_t kMeterEvery = 32768;  // attempts between two meter marks

// A 63-bit seed from the system's random source.
uint64_t randomSeed() {
  uint64_t v = 0;
  if (Error err = common::ReadRandom({reinterpret_cast<uint8_t*>(&v), sizeof v})) {
    common::errors::Fatalf("ethash: no random seed: {}", err);
  }
  return v % ((uint64_t{1} << 63) - 1);  // [0, 2^63 - 1)
}

}  // namespace

std::unique_ptr<Ethash> New(Config config, std::vector<std::string> notify, bool noverify) {
  std::unique_ptr<Ethash> e(new Ethash(std::move(config)));
  Config& c = e->config;
  auto& logger = e->logger();
  if (c.CachesInMem < 1) {
    logger.Warn("One ethash cache must always be in memory", "requested", c.CachesInMem);
    c.CachesInMem = 1;
  }
  if (!c.CacheDir.empty() && c.CachesOnDisk > 0)
    logger.Info("Disk storage enabled for ethash caches", "dir", c.CacheDir, "count",
                c.CachesOnDisk);
  if (!c.DatasetDir.empty() && c.DatasetsOnDisk > 0)
    logger.Info("Disk storage enabled for ethash DAGs", "dir", c.DatasetDir, "count",
                c.DatasetsOnDisk);
  e->caches = std::make_shared<lru<cache>>("cache", c.CachesInMem, newCache);
  e->datasets = std::make_shared<lru<dataset>>("dataset", c.DatasetsInMem, newDataset);
  e->update = std::make_shared<chan::Chan<bool>>(0);
  e->hashrate = metrics::NewMeterForced();
  // The hooks hold the bare address, which stays valid when the unique_ptr is moved but not once
  // the engine is destroyed. The remote sealer is started last because its checks call back into
  // the engine and need the caches.
  Ethash* self = e.get();
  SealerHooks hooks{[self](const Header& h) { return self->SealHash(h); },
                    [self](const Header& h) { return self->checkSeal(h, true); }, nullptr};
  e->remote = startRemoteSealer(std::move(hooks), std::move(notify), noverify);
  return e;
}

// Adds the rate reported by remote miners to the one-minute local rate. If the engine has no
// remote sealer, runs in another mode, or gets no answer, the local rate stands alone.
double Ethash::Hashrate() const {
  double local = hashrate ? hashrate->Rate1() : 0;
  if ((config.PowMode != ModeNormal && config.PowMode != ModeTest) || !remote) return local;
  // One slot lets the sealer's loop answer without waiting for this thread, and shared ownership
  // keeps the channel alive if this side gives up first.
  auto reply = std::make_shared<chan::Chan<uint64_t>>(1);
  uint64_t total = 0;
  if (!remote->offer(remote->fetchRateCh, reply) || !remote->await(*reply, &total)) return local;
  return local + static_cast<double>(total);
}

std::vector<API> Ethash::APIs(ChainReader&) {
  auto rate = [this] { return Hashrate(); };
  return {API{"eth", "1.0", std::make_shared<RemoteMiningAPI>(remote, rate), true},
          API{"ethash", "1.0", std::make_shared<RemoteMiningAPI>(remote, rate), true}};
}

// Returns the cache ready for use: the caller generates it or waits for another thread doing so.
// The next epoch's cache, which get hands only to the call that made it, is generated in the
// background. Block 30000 gives epoch 1 and, if not yet made, starts epoch 2.
std::shared_ptr<cache> Ethash::epochCache(uint64_t block) {
  // Plain variables: lambdas below capture them (clang 14 refuses bindings).
  auto got = caches->get(block / epochLength);
  auto current = got.first;
  auto future = got.second;
  current->generate(config.CacheDir, config.CachesOnDisk, testSizes());
  if (future) {
    std::string dir = config.CacheDir;
    int limit = config.CachesOnDisk;
    bool test = testSizes();
    metrics::StartThread([future, dir, limit, test] { future->generate(dir, limit, test); });
  }
  return current;
}

// With async the dataset may come back before its words exist, so the caller must ask generated()
// before reading it. Concurrent calls may each start a thread; the call_once in generate lets one
// do the work while the others wait.
std::shared_ptr<dataset> Ethash::epochDataset(uint64_t block, bool async) {
  auto got = datasets->get(block / epochLength);
  auto current = got.first;
  auto future = got.second;
  std::string dir = config.DatasetDir;
  int limit = config.DatasetsOnDisk;
  bool test = testSizes();
  if (async && !current->generated()) {
    metrics::StartThread([current, future, dir, limit, test] {
      current->generate(dir, limit, test);
      if (future) future->generate(dir, limit, test);
    });
    return current;
  }
  current->generate(dir, limit, test);
  if (future) metrics::StartThread([future, dir, limit, test] { future->generate(dir, limit, test); });
  return current;
}

// Recomputes the mix digest and result for the header's nonce. With fulldag it uses the dataset if
// that is finished; otherwise it takes the slower light method rather than wait, while the dataset
// goes on generating for later calls.
std::pair<std::pair<common::Hash, common::Hash>, Error> Ethash::sealDigest(const Header& header,
                                                                          bool fulldag) {
  uint64_t number = header.Number ? header.Number->Uint64() : 0;
  common::Hash hash = SealHash(header);
  uint64_t nonce = header.Nonce.Uint64();  // read big-endian
  if (fulldag) {
    auto d = epochDataset(number, true);
    if (d->generated()) return {sealFull(*d, hash, nonce), {}};
  }
  auto c = epochCache(number);
  return {sealLight(*c, number, hash, nonce, testSizes()), {}};
}

void Ethash::mine(const Cancel& ctx, std::shared_ptr<Block> block, int id, uint64_t seed,
                  std::shared_ptr<chan::Chan<std::shared_ptr<Block>>> found,
                  std::shared_ptr<std::atomic<bool>> abort) {
  auto ended = [&] { return ctx.context.Done() || abort->load(); };
  const Header& header = block->HeaderRef();
  common::Hash hash = SealHash(header);
  const TargetCheck meets(header.Difficulty.value_or(common::math::BigInt(1)));
  // Blocks until the dataset is generated, as sealFull reads its words; an abort in the meantime
  // is noticed only after that.
  auto d = epochDataset(block->NumberU64(), false);
  auto log = logger().New("miner", static_cast<int64_t>(id));
  log->Trace("Started ethash search for new nonces", "seed", seed);
  uint64_t attempts = 0;
  for (uint64_t nonce = seed;; ++nonce) {
    if (ended()) {
      log->Trace("Ethash nonce search aborted", "attempts", nonce - seed);
      if (hashrate) hashrate->Mark(static_cast<int64_t>(attempts));
      return;
    }
    // attempts counts only since the last mark, whereas nonce - seed covers the whole search: a
    // miner aborted after 40000 tries has marked 32768 and adds the remaining 7232 on its way out.
    if (++attempts % kMeterEvery == 0) {
      if (hashrate) hashrate->Mark(static_cast<int64_t>(attempts));
      attempts = 0;
    }
    auto [digest, result] = sealFull(*d, hash, nonce);
    if (meets.Met(result)) {
      Header sealed = block->Header();
      sealed.Nonce = core::types::EncodeNonce(nonce);
      sealed.MixDigest = digest;
      auto b = block->WithSeal(sealed);
      // The supervisor takes it unless the search ended meanwhile.
      for (;;) {
        // found has no buffer, so a send succeeds only while the supervisor is receiving. A
        // blocking send could hang for good: after a stop the supervisor waits for the miners and
        // receives no more.
        if (found->TrySend(b) == chan::Status::kOk) {
          log->Trace("Ethash nonce found and reported", "attempts", nonce - seed, "nonce", nonce);
          return;
        }
        if (ended()) {
          log->Trace("Ethash nonce found but discarded", "attempts", nonce - seed, "nonce", nonce);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
}

Error Ethash::sealLocal(const Cancel& ctx, ChainReader& chain, std::shared_ptr<Block> block,
                        SealResults results, StopChan stop) {
  if (shared != nullptr) return shared->Seal(ctx, chain, block, results, stop);
  int n;
  uint64_t seedBase;
  {
    std::lock_guard guard(lock);
    if (!rand) rand.emplace(randomSeed());
    n = threads;
    seedBase = (*rand)();
  }
  // 0 asks for one miner per hardware thread, at least one since the library may report 0. A
  // negative count means no local miners, yet the remote sealer still gets the work and the
  // supervisor still runs.
  if (n == 0) n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (n < 0) n = 0;
  if (remote) {
    // After Close the loop reads no more work: sealing goes on without it.
    sealTask task{block, results};
    (void)remote->offer(remote->workCh, task);
  }

  auto found = std::make_shared<chan::Chan<std::shared_ptr<Block>>>(0);
  struct group {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
  };
  auto miners = std::make_shared<group>();
  // Set before any thread starts, so that a miner ending early can't bring the count to 0 while
  // others are still to come.
  miners->running = n;
  // Ends this job's miners without touching the seal's context (a thread
  // count change restarts sealing with the same context).
  auto abort = std::make_shared<std::atomic<bool>>(false);
  for (int i = 0; i < n; ++i) {
    // The product wraps modulo 2^64 and sets the miners' starting points apart; the shift keeps
    // each below 2^63, leaving room to count upwards. Miner 0 starts at seedBase / 2.
    uint64_t seed = (seedBase + static_cast<uint64_t>(i) * 0x9e3779b97f4a7c15ull) >> 1;
    metrics::StartThread([this, ctx, block, i, seed, found, miners, abort] {
      mine(ctx, block, i, seed, found, abort);
      std::lock_guard g(miners->mu);
      if (--miners->running == 0) miners->cv.notify_all();
    });
  }
  auto upd = update;
  // The supervisor outlives this call and keeps chain by reference for a restart, so both chain
  // and engine must live until it ends.
  metrics::StartThread([this, ctx, &chain, block, results, stop, found, miners, upd, abort] {
    std::shared_ptr<Block> result;
    bool sig = false;
    bool stopped = false;
    while (!stopped) {
      std::vector<chan::Case> cases;
      if (stop) cases.push_back(chan::RecvCase(*stop, &stopped));
      cases.push_back(chan::RecvCase(*found, &result));
      if (upd) cases.push_back(chan::RecvCase(*upd, &sig));
      auto sel = chan::Select(cases);
      // Brings the indices to a fixed meaning: 0 stop, 1 found, 2 update. Without a stop channel,
      // found is case 0 and becomes 1.
      size_t idx = static_cast<size_t>(sel.index) + (stop ? 0 : 1);
      if (idx == 0) {  // stop signal (or its channel closed)
        ctx.CancelFunc();
        abort->store(true);
        break;
      }
      if (idx == 1) {  // a nonce found: hand it over, cancel nothing
        if (!results || results->TrySend(ResultWithContext{ctx, result}) != chan::Status::kOk)
          logger().Warn("Sealing result is not read by miner", "mode", "local", "sealhash",
                        SealHash(result->HeaderRef()));
        continue;
      }
      // The thread count changed: start again with the same context.
      abort->store(true);
      // The new Seal reads the changed thread count and starts its own miners and supervisor, so
      // this one ends. Cancelling the context here would end the new miners too.
      if (Error err = Seal(ctx, chain, block, results, stop))
        logger().Error("Failed to restart sealing after update", "err", err);
      break;
    }
    std::unique_lock g(miners->mu);
    miners->cv.wait(g, [&] { return miners->running == 0; });
  });
  return {};
}

}  // namespace state::consensus::ethash
