// The remote sealer: keeps the current work package of the engine, tells
// remote miners about new work over HTTP and takes their solutions and hash
// rates. All its state belongs to one loop thread; every other thread talks to
// it through its unbuffered queues and watches exitCh, so nothing waits on a
// sealer that has exited.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/chan/chan.h"
#include "common/context.h"
#include "common/errors/error.h"
#include "common/mclock/mclock.h"
#include "common/types.h"
#include "consensus/consensus.h"
#include "core/types/block.h"

namespace state::consensus::ethash {

// Seal hash, seed hash, boundary, block number: the texts a miner works on.
using Work = std::array<std::string, 4>;

inline constexpr common::errors::FixedError errNoMiningWork{"no mining work available yet"};
inline constexpr common::errors::FixedError errInvalidSealResult{
    "invalid or stale proof-of-work solution"};

// What the sealer needs of its engine.
struct SealerHooks {
  std::function<common::Hash(const core::types::Header&)> sealHash;
  // The full seal check of a header carrying a solution.
  std::function<common::errors::Error(const core::types::Header&)> verifySeal;
  // Reads for the rate expiry and the 5-second tick; the system clock when null.
  const common::mclock::Clock* clock = nullptr;
};

struct sealTask {
  std::shared_ptr<core::types::Block> block;
  SealResults results;
};

struct sealWork {
  std::shared_ptr<common::chan::Chan<common::errors::Error>> errc;
  std::shared_ptr<common::chan::Chan<Work>> res;
};

struct mineResult {
  core::types::BlockNonce nonce;
  common::Hash mixDigest;
  common::Hash hash;
  std::shared_ptr<common::chan::Chan<bool>> errc;  // true: accepted
};

struct hashrate {
  common::Hash id;
  uint64_t rate = 0;
  std::shared_ptr<common::chan::Chan<bool>> done;
};

class remoteSealer {
 public:
  remoteSealer(SealerHooks hooks, std::vector<std::string> notify, bool noverify);
  remoteSealer(const remoteSealer&) = delete;
  remoteSealer& operator=(const remoteSealer&) = delete;

  // The queues of the loop; unbuffered.
  common::chan::Chan<sealTask> workCh;
  common::chan::Chan<sealWork> fetchWorkCh;
  common::chan::Chan<mineResult> submitWorkCh;
  common::chan::Chan<std::shared_ptr<common::chan::Chan<uint64_t>>> fetchRateCh;
  common::chan::Chan<hashrate> submitRateCh;
  common::chan::Chan<bool> requestExit;  // closed to ask the loop to end
  common::chan::Chan<bool> exitCh;       // closed once the loop has ended

  // One exchange with the loop, from any thread: offer hands v to one of
  // its queues, await takes a reply; both give false, without waiting
  // further, once the loop has ended.
  template <class T>
  bool offer(common::chan::Chan<T>& queue, T& v) {
    bool closed = false;
    std::array cases{common::chan::SendCase(queue, &v), common::chan::RecvCase(exitCh, &closed)};
    return common::chan::Select(cases).index == 0;
  }
  template <class T>
  bool await(common::chan::Chan<T>& reply, T* out) {
    bool closed = false;
    std::array cases{common::chan::RecvCase(reply, out), common::chan::RecvCase(exitCh, &closed)};
    return common::chan::Select(cases).index == 0;
  }

  // The loop; returns after an exit request, once running notifications ended.
  void loop();

  // Loop-thread only (public for the tests, which drive them directly).
  void makeWork(const std::shared_ptr<core::types::Block>& block);
  void notifyWork();
  bool submitWork(const core::types::BlockNonce& nonce, const common::Hash& mixDigest,
                  const common::Hash& sealHash);

  const Work& currentWork() const { return currentWork_; }

 private:
  struct rate {
    uint64_t rate;
    common::mclock::AbsTime ping;
  };

  void sendNotification(const std::string& url, const std::string& body, const Work& work);
  const common::mclock::Clock& clock() const;

  SealerHooks hooks_;
  std::vector<std::string> notifyURLs_;
  bool noverify_;
  std::map<common::Hash, std::shared_ptr<core::types::Block>> works_;
  std::map<common::Hash, rate> rates_;
  std::shared_ptr<core::types::Block> currentBlock_;
  Work currentWork_;
  SealResults results_;
  common::Context notifyCtx_;
  common::CancelFunc cancelNotify_;
  // Running notifications; the loop waits for them before it closes exitCh.
  struct waitGroup {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
  };
  std::shared_ptr<waitGroup> reqWG_ = std::make_shared<waitGroup>();
};

// Makes the sealer and starts its loop on a thread of its own.
std::shared_ptr<remoteSealer> startRemoteSealer(SealerHooks hooks,
                                                std::vector<std::string> notify, bool noverify);

// The remote-mining service of the engine's APIs, over its sealer (null: none).
class RemoteMiningAPI {
 public:
  RemoteMiningAPI(std::shared_ptr<remoteSealer> sealer, std::function<double()> hashrate)
      : sealer_(std::move(sealer)), hashrate_(std::move(hashrate)) {}

  // "not supported" without a sealer, "ethash stopped" once it has exited.
  std::pair<Work, common::errors::Error> GetWork();
  bool SubmitWork(const core::types::BlockNonce& nonce, const common::Hash& hash,
                  const common::Hash& digest);
  // rate: a hexadecimal number ("0x" optional).
  bool SubmitHashRate(const std::string& rate, const common::Hash& id);
  uint64_t GetHashrate();

 private:
  std::shared_ptr<remoteSealer> sealer_;
  std::function<double()> hashrate_;
};

inline constexpr common::errors::FixedError errNotSupported{"not supported"};
inline constexpr common::errors::FixedError errEthashStopped{"ethash stopped"};

}  // namespace state::consensus::ethash
