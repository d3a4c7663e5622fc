/*
 * Runs the loop thread that holds the remote mining state, and the API calls that reach it from
 * other threads. A sealing task becomes the current work package, which is posted to the notify
 * addresses on threads of their own. An API call puts its reply channels into its request, offers
 * that to the loop and waits for an answer or for exitCh. Solutions are matched to a pending block
 * by seal hash, checked, and passed to the result channel of the latest task. A periodic tick
 * drops old work and old hash rates.
 */
#include "consensus/ethash/remote_sealer.h"

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/format.h"
#include "common/math/bigint.h"
#include "common/mclock/timer.h"
#include "consensus/ethash/algorithm.h"
#include "consensus/ethash/target.h"
#include "log/logger.h"
#include "metrics/thread.h"

namespace state::consensus::ethash {

namespace chan = common::chan;
using common::errors::Error;
using core::types::Block;

namespace {

// Rates expire only on a tick, so one that has just passed the 10 seconds may stay in the total
// until the next tick, about 5 seconds later.
constexpr auto kTick = std::chrono::seconds(5);
constexpr auto kRateTTL = std::chrono::seconds(10);
// The limit itself counts as stale: with block 17 current, work for block 11 is still good (11 + 7
// = 18 > 17), work for block 10 is not (17 > 17 fails).
constexpr uint64_t kStaleThreshold = 7;  // blocks a work package stays pending


}  // namespace

remoteSealer::remoteSealer(SealerHooks hooks, std::vector<std::string> notify, bool noverify)
    : hooks_(std::move(hooks)), notifyURLs_(std::move(notify)), noverify_(noverify) {
  std::tie(notifyCtx_, cancelNotify_) = common::WithCancel(common::Background());
}

// The ticker, the rate ages and the elapsed times in the logs all read this clock, so a clock set
// in the hooks drives them together.
const common::mclock::Clock& remoteSealer::clock() const {
  return hooks_.clock ? *hooks_.clock : common::mclock::System();
}

// Replaces the current package but leaves earlier blocks in works_, so a miner still busy with the
// previous package can submit its solution. A block with a seal hash already present replaces the
// old entry.
void remoteSealer::makeWork(const std::shared_ptr<Block>& block) {
  const auto& header = block->HeaderRef();
  common::Hash hash = hooks_.sealHash(header);
  currentWork_[0] = hash.Hex();
  currentWork_[1] = seedHash(block->NumberU64()).Hex();
  currentWork_[2] = boundary(block->Difficulty()).Hex();
  currentWork_[3] = block->Number().HexPrefixed();
  currentBlock_ = block;
  works_[hash] = block;
}

// Returns without waiting for the posts. Each thread gets its own copy of the package, because the
// loop may replace currentWork_ while a post is still running.
void remoteSealer::notifyWork() {
  if (notifyURLs_.empty()) return;
  std::string body = nlohmann::json(currentWork_).dump();
  for (const auto& url : notifyURLs_) {
    {
      // Counted before the thread starts; otherwise an exiting loop could read zero and close
      // exitCh while a notification is about to use this object.
      std::lock_guard lock(reqWG_->mu);
      ++reqWG_->running;
    }
    // The thread shares ownership of the group, as it still has to unlock the mutex after waking
    // the loop, when the sealer may already be going away.
    auto wg = reqWG_;
    Work work = currentWork_;
    metrics::StartThread([this, wg, url, body, work] {
      sendNotification(url, body, work);
      std::lock_guard lock(wg->mu);
      if (--wg->running == 0) wg->cv.notify_all();
    });
  }
}

void remoteSealer::sendNotification(const std::string& url, const std::string& body,
                                    const Work& work) {
  // Cancelling is noticed only here, before the request starts. A post already under way runs to
  // its end or its timeout.
  if (notifyCtx_.Done()) return;
  // The client takes the scheme and authority; the rest is the path.
  size_t scheme = url.find("://");
  size_t pathAt = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string base = pathAt == std::string::npos ? url : url.substr(0, pathAt);
  std::string path = pathAt == std::string::npos ? "/" : url.substr(pathAt);
  httplib::Client client(base);
  if (!client.is_valid()) {
    log::Warn("Can't create remote miner notification", "err", "invalid address " + url);
    return;
  }
  // The loop waits for running posts when it exits, so these limits also keep a silent miner from
  // holding up the shutdown for long.
  client.set_connection_timeout(std::chrono::seconds(1));
  client.set_read_timeout(std::chrono::seconds(1));
  client.set_write_timeout(std::chrono::seconds(1));
  auto res = client.Post(path, body, "application/json");
  if (!res) {
    log::Warn("Failed to notify remote miner", "err", httplib::to_string(res.error()));
    return;
  }
  log::Trace("Notified remote miner", "miner", url, "hash", work[0], "target", work[2]);
}

// Returns true when the solution is accepted, even if nobody takes the result. The entry stays in
// works_ until it is stale, so further solutions for the same package are accepted too.
bool remoteSealer::submitWork(const core::types::BlockNonce& nonce,
                              const common::Hash& mixDigest, const common::Hash& sealHash) {
  if (!currentBlock_) {
    log::Error("Pending work without block", "sealhash", sealHash.Hex());
    return false;
  }
  auto it = works_.find(sealHash);
  if (it == works_.end()) {
    log::Warn("Work submitted but none pending", "sealhash", sealHash.Hex(),
              "curnumber", currentBlock_->NumberU64());
    return false;
  }
  auto header = it->second->Header();
  // The nonce and digest go into a copy of the header; the pending block stays unsealed for other
  // submissions.
  header.Nonce = nonce;
  header.MixDigest = mixDigest;
  auto start = clock().Now();
  if (!noverify_) {
    if (Error err = hooks_.verifySeal(header)) {
      log::Warn("Invalid proof-of-work submitted", "sealhash", sealHash.Hex(), "elapsed",
                common::PrettyDuration(clock().Now().Sub(start).count()), "err", err);
      return false;
    }
  }
  if (!results_) {
    log::Warn("Ethash result channel is empty, submitted mining result is rejected");
    return false;
  }
  log::Trace("Verified correct proof-of-work", "sealhash", sealHash.Hex(), "elapsed",
             common::PrettyDuration(clock().Now().Sub(start).count()));
  auto solution = it->second->WithSeal(header);
  uint64_t number = solution->NumberU64();
  if (number + kStaleThreshold > currentBlock_->NumberU64()) {
    // A solution through the API carries no sealing context: an empty one.
    ResultWithContext result{Cancel{}, solution};
    log::Debug("Work submitted is acceptable", "number", number, "sealhash",
               sealHash.Hex(), "hash", solution->Hash().Hex());
    // TrySend, because a blocking send to a miner that is not reading would stop the whole loop.
    // The solution is then lost with a warning.
    if (results_->TrySend(std::move(result)) != chan::Status::kOk)
      log::Warn("Sealing result is not read by miner", "mode", "remote", "sealhash",
                sealHash.Hex());
    return true;
  }
  log::Warn("Work submitted is too old", "number", number, "sealhash", sealHash.Hex(),
            "hash", solution->Hash().Hex());
  return false;
}

void remoteSealer::loop() {
  common::mclock::Ticker ticker(clock(), kTick);
  for (;;) {
    // Fresh variables in each round, so that no reply channel from an earlier request is kept
    // alive.
    sealTask task;
    sealWork fetch;
    mineResult solution;
    hashrate report;
    std::shared_ptr<chan::Chan<uint64_t>> rateReq;
    common::mclock::AbsTime tick;
    bool exit = false;
    std::array cases{chan::RecvCase(workCh, &task),        chan::RecvCase(fetchWorkCh, &fetch),
                     chan::RecvCase(submitWorkCh, &solution), chan::RecvCase(submitRateCh, &report),
                     chan::RecvCase(fetchRateCh, &rateReq),  ticker.C().RecvCase(&tick),
                     chan::RecvCase(requestExit, &exit)};
    auto sel = chan::Select(cases);
    switch (sel.index) {
      case 0:
        // A receive without a value, as from a closed queue, leaves only the switch; the loop goes
        // on.
        if (!sel.ok()) break;
        results_ = task.results;
        makeWork(task.block);
        notifyWork();
        break;
      case 1:
        if (!sel.ok()) break;
        if (!currentBlock_) {
          fetch.errc->TrySend(Error(errNoMiningWork));
        } else {
          fetch.res->TrySend(currentWork_);
        }
        break;
      case 2:
        if (!sel.ok()) break;
        solution.errc->TrySend(submitWork(solution.nonce, solution.mixDigest, solution.hash));
        break;
      case 3:
        if (!sel.ok()) break;
        // Keyed by miner id: a new report replaces the old one and restarts its 10 seconds.
        rates_[report.id] = rate{report.rate, clock().Now()};
        report.done->TrySend(true);
        break;
      case 4: {
        if (!sel.ok()) break;
        uint64_t total = 0;
        for (const auto& [id, r] : rates_) total += r.rate;
        rateReq->TrySend(total);
        break;
      }
      case 5: {
        auto now = clock().Now();
        for (auto it = rates_.begin(); it != rates_.end();) {
          if (now.Sub(it->second.ping) > kRateTTL)
            it = rates_.erase(it);
          else
            ++it;
        }
        if (currentBlock_) {
          uint64_t current = currentBlock_->NumberU64();
          for (auto it = works_.begin(); it != works_.end();) {
            // The exact opposite of the age test in submitWork, so work that would still be
            // accepted is never dropped. Adding to the older number also avoids an underflow for
            // blocks below 7.
            if (it->second->NumberU64() + kStaleThreshold <= current)
              it = works_.erase(it);
            else
              ++it;
          }
        }
        break;
      }
      default: {
        ticker.Stop();
        log::Trace("Ethash remote sealer is exiting");
        cancelNotify_();
        std::unique_lock lock(reqWG_->mu);
        reqWG_->cv.wait(lock, [&] { return reqWG_->running == 0; });
        lock.unlock();
        // Closed last: callers blocked in offer or await wake up here, and whoever sees it closed
        // knows that no notification is running.
        exitCh.Close();
        return;
      }
    }
  }
}

std::shared_ptr<remoteSealer> startRemoteSealer(SealerHooks hooks,
                                                std::vector<std::string> notify, bool noverify) {
  auto s = std::make_shared<remoteSealer>(std::move(hooks), std::move(notify), noverify);
  // The thread's own reference keeps the sealer alive until loop returns, even if every caller has
  // let go. Only closing requestExit ends it.
  metrics::StartThread([s] { s->loop(); });
  return s;
}

std::pair<Work, Error> RemoteMiningAPI::GetWork() {
  if (!sealer_) return {{}, Error(errNotSupported)};
  // Room for one reply each: the loop answers with TrySend and would drop the answer if the caller
  // were not yet waiting on an unbuffered channel.
  sealWork req{std::make_shared<chan::Chan<Error>>(1), std::make_shared<chan::Chan<Work>>(1)};
  if (!sealer_->offer(sealer_->fetchWorkCh, req)) return {{}, Error(errEthashStopped)};
  bool closed = false;
  Work work;
  Error err;
  std::array cases{chan::RecvCase(*req.res, &work), chan::RecvCase(*req.errc, &err),
                   chan::RecvCase(sealer_->exitCh, &closed)};
  switch (chan::Select(cases).index) {
    case 0:
      return {work, {}};
    case 1:
      return {{}, err};
    default:
      return {{}, Error(errEthashStopped)};
  }
}

bool RemoteMiningAPI::SubmitWork(const core::types::BlockNonce& nonce, const common::Hash& hash,
                                 const common::Hash& digest) {
  if (!sealer_) return false;
  // The seal hash and the digest change places here: mineResult takes the digest first, and both
  // have the same type, so the compiler would not notice a mix-up.
  mineResult req{nonce, digest, hash, std::make_shared<chan::Chan<bool>>(1)};
  bool accepted = false;
  return sealer_->offer(sealer_->submitWorkCh, req) && sealer_->await(*req.errc, &accepted) &&
         accepted;
}

// The text is read as hexadecimal with or without the prefix: "200" means 512. Text that is no
// number, or a value beyond 64 bits, is refused before the loop is asked.
bool RemoteMiningAPI::SubmitHashRate(const std::string& rateText, const common::Hash& id) {
  if (!sealer_) return false;
  std::string_view digits = rateText;
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  auto rate = common::math::BigInt::FromString(digits, 16);
  if (!rate || !rate->IsUint64()) return false;
  hashrate req{id, rate->Uint64(), std::make_shared<chan::Chan<bool>>(1)};
  bool done = false;
  return sealer_->offer(sealer_->submitRateCh, req) && sealer_->await(*req.done, &done);
}

// Reads the engine's own callback, not the rates reported by remote miners, and cuts off the
// fraction.
uint64_t RemoteMiningAPI::GetHashrate() {
  double r = hashrate_ ? hashrate_() : 0;
  return r <= 0 ? 0 : static_cast<uint64_t>(r);
}

}  // namespace state::consensus::ethash
