// Header, uncle and seal checks.
#include <algorithm>
#include <atomic>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "consensus/errors.h"
#include "consensus/ethash/difficulty.h"
#include "consensus/ethash/errors.h"
#include "consensus/ethash/ethash.h"
#include "consensus/ethash/target.h"
#include "consensus/misc/dao.h"
#include "consensus/misc/forks.h"
#include "core/types/hashing.h"
#include "metrics/thread.h"

namespace state::consensus::ethash {

using common::errors::Errorf;
using common::math::BigInt;
using core::types::Header;

namespace {

constexpr uint64_t maximumExtraDataSize = 32;
constexpr int64_t allowedFutureBlockTime = 15;  // seconds
constexpr uint64_t gasLimitBoundDivisor = 1024;
constexpr uint64_t minGasLimit = 5000;
constexpr uint64_t maxGasLimit = std::numeric_limits<int64_t>::max();
constexpr int maxUncles = 2;
constexpr int uncleGenerations = 7;

uint64_t numberOf(const Header& h) { return h.Number ? h.Number->Uint64() : 0; }

// Header::Hash through a buffer of this thread's own: the shared buffer pool
// of the encoder is one lock, which the workers of VerifyHeaders would
// otherwise take twice per header.
common::Hash headerHash(const Header& h) {
  thread_local rlp::EncBuffer buffer;
  buffer.Reset();
  core::types::hashWriter sponge;
  if (rlp::Encode(buffer, h) || buffer.ToWriter(sponge)) return h.Hash();
  return sponge.Sum();
}

// Parent numbers from here on get the shortcut of leastBombExponent.
constexpr uint64_t hugeParentNumber = uint64_t{1} << 40;

// 0 for a parent below hugeParentNumber; above it, a lower bound of the bomb
// exponent of every difficulty rule (the latest delay, 9000000, gives the
// smallest), so the difficulty is above 2^result.
uint64_t leastBombExponent(const Header& parent) {
  if (!parent.Number || parent.Number->Sign() < 0) return 0;
  if (!parent.Number->IsUint64()) return std::numeric_limits<uint64_t>::max();
  const uint64_t n = parent.Number->Uint64();
  if (n < hugeParentNumber) return 0;
  return (n - 8999999) / 100000 - 2;
}

}  // namespace

common::errors::Error Ethash::verifyHeader(ChainReader& chain, const Header& header,
                                           const Header& parent, bool uncle, bool seal) {
  if (header.Extra.size() > maximumExtraDataSize) {
    return Errorf("extra-data too long: {} > {}", header.Extra.size(), maximumExtraDataSize);
  }
  if (!uncle) {
    const int64_t limit = now() + allowedFutureBlockTime;
    if (limit < 0 || header.Time > static_cast<uint64_t>(limit)) return ErrFutureBlock;
  }
  if (header.Time <= parent.Time) return errOlderBlockTime;

  const BigInt have = header.Difficulty.value_or(BigInt());
  // Past a parent number no chain reaches, the bomb term alone would be a
  // number of gigabytes; a claimed difficulty shorter than it is wrong, and
  // is reported without building the bomb.
  if (const uint64_t least = leastBombExponent(parent); least != 0 && least >= have.BitLen()) {
    return Errorf("invalid difficulty: have {}, want at least 2^{}", have.String(), least);
  }
  const BigInt expected = CalcDifficulty(chain, header.Time, parent);
  if (expected != have) {
    return Errorf("invalid difficulty: have {}, want {}", have.String(), expected.String());
  }
  if (header.GasLimit > maxGasLimit) {
    return Errorf("invalid gasLimit: have {}, max {}", header.GasLimit, maxGasLimit);
  }
  if (header.GasUsed > header.GasLimit) {
    return Errorf("invalid gasUsed: have {}, gasLimit {}", header.GasUsed, header.GasLimit);
  }
  // The limits as signed numbers, the difference in a wider type so that a
  // parent limit beyond the signed range cannot overflow it.
  __int128 diff = static_cast<__int128>(static_cast<int64_t>(parent.GasLimit)) -
                  static_cast<__int128>(static_cast<int64_t>(header.GasLimit));
  if (diff < 0) diff = -diff;
  const uint64_t bound = parent.GasLimit / gasLimitBoundDivisor;
  if (diff >= static_cast<__int128>(bound) || header.GasLimit < minGasLimit) {
    return Errorf("invalid gas limit: have {}, want {} += {}", header.GasLimit, parent.GasLimit,
                  bound);
  }
  if (header.Number.value_or(BigInt()) != parent.Number.value_or(BigInt()) + BigInt(1)) {
    return ErrInvalidNumber;
  }
  if (seal) {
    if (auto err = verifySeal(chain, header, false)) return err;
  }
  if (auto err = misc::VerifyDAOHeaderExtraData(chain.Config(), header)) return err;
  return misc::VerifyForkHashes(chain.Config(), header, uncle);
}

common::errors::Error Ethash::VerifyHeader(ChainReader& chain, const Header& header, bool seal) {
  if (config.PowMode == ModeFullFake) return {};
  const uint64_t number = numberOf(header);
  if (chain.GetHeader(headerHash(header), number)) return {};
  auto parent = chain.GetHeader(header.ParentHash, number - 1);
  if (!parent) return ErrUnknownAncestor;
  return verifyHeader(chain, header, *parent, false, seal);
}

namespace {

// One VerifyHeaders call, shared by its collector and workers.
//
// The index queue carries the first index of a run of `run` consecutive
// headers rather than single indexes: a header's checks take a few
// microseconds, less than two thread wake-ups, so handing out one header at
// a time would leave the workers waiting on the queues. Results still leave
// one per header, in input order.
struct verifyJob {
  verifyJob(ChainReader& c, std::span<const Header> hs, const std::vector<bool>& ss,
            size_t workers)
      : chain(&c),
        headers(hs.begin(), hs.end()),
        seals(ss),
        errors(hs.size()),
        run(std::clamp<size_t>(hs.size() / (workers * 8), 1, 128)),
        done(workers) {
    seals.resize(headers.size(), false);
  }

  ChainReader* chain;
  const std::vector<Header> headers;
  std::vector<bool> seals;
  // Slot i is written by the worker that checks header i before it reports
  // the run on done, and read by the collector after that report.
  std::vector<common::errors::Error> errors;
  const size_t run;
  // Set when the collector leaves: a worker stops within its run.
  std::atomic<bool> stop{false};
  common::chan::Chan<size_t> inputs{0};
  common::chan::Chan<size_t> done;
};

// Checks the run of headers from `first` with check(header, parent, seal);
// false when the collector left before the run was done.
template <class Check>
bool checkRun(verifyJob& job, size_t first, const Check& check) {
  const size_t end = std::min(first + job.run, job.headers.size());
  // The hash of the header before, carried from one header to the next.
  common::Hash previous = first > 0 ? headerHash(job.headers[first - 1]) : common::Hash();
  for (size_t i = first; i < end; ++i) {
    if (job.stop.load(std::memory_order_relaxed)) return false;
    const Header& header = job.headers[i];
    const uint64_t number = numberOf(header);
    const common::Hash hash = headerHash(header);
    std::shared_ptr<const Header> fromChain;
    const Header* parent = nullptr;
    if (i == 0) {
      fromChain = job.chain->GetHeader(header.ParentHash, number - 1);
      parent = fromChain.get();
    } else if (previous == header.ParentHash) {
      parent = &job.headers[i - 1];
    }
    if (parent == nullptr) {
      job.errors[i] = ErrUnknownAncestor;
    } else if (!job.chain->GetHeader(hash, number)) {
      job.errors[i] = check(header, *parent, job.seals[i]);
    }
    previous = hash;
  }
  return true;
}

}  // namespace

Verification Ethash::VerifyHeaders(ChainReader& chain, std::span<const Header> headers,
                                   const std::vector<bool>& seals) {
  Verification v{std::make_shared<common::chan::Chan<bool>>(0),
                 std::make_shared<common::chan::Chan<common::errors::Error>>(headers.size())};
  if (headers.empty() || config.PowMode == ModeFullFake) {
    for (size_t i = 0; i < headers.size(); ++i) v.results->Send(common::errors::Error());
    return v;
  }

  const size_t workers = std::min(VerifyWorkers(), headers.size());
  auto job = std::make_shared<verifyJob>(chain, headers, seals, workers);
  {
    std::lock_guard guard(verifiers_->mu);
    verifiers_->running += workers + 1;
  }
  // Each thread holds the count itself, so its last act never touches the
  // engine, which may be waiting in its destructor.
  auto finished = [count = verifiers_] {
    std::lock_guard guard(count->mu);
    if (--count->running == 0) count->cv.notify_all();
  };

  for (size_t w = 0; w < workers; ++w) {
    metrics::StartThread([this, job, finished] {
      const auto check = [this, &job](const Header& h, const Header& parent, bool seal) {
        return verifyHeader(*job->chain, h, parent, false, seal);
      };
      std::optional<size_t> first = job->inputs.Recv();
      while (first) {
        if (!checkRun(*job, *first, check)) break;
        // The next run is taken, when the collector offers one, before this
        // one is reported: the worker then goes on while the collector
        // wakes up, instead of waiting for it to offer again.
        size_t next = 0;
        const common::chan::Status offered = job->inputs.TryRecv(&next);
        if (!job->done.Send(*first) || offered == common::chan::Status::kClosed) break;
        if (offered == common::chan::Status::kOk) {
          first = next;
        } else {
          first = job->inputs.Recv();
        }
      }
      finished();
    });
  }

  metrics::StartThread([job, abort = v.abort, results = v.results, finished] {
    const size_t n = job->headers.size();
    std::vector<bool> checked((n + job->run - 1) / job->run, false);
    size_t fed = 0, delivered = 0;
    size_t first = 0;
    bool stop = false;
    while (!stop) {
      common::chan::Case cases[3] = {
          common::chan::RecvCase(*abort, static_cast<bool*>(nullptr)),
          common::chan::RecvCase(job->done, &first),
          common::chan::SendCase(job->inputs, &fed),
      };
      // Once every run is handed out only the first two remain.
      const auto r = common::chan::Select(std::span(cases, fed < n ? 3 : 2));
      switch (r.index) {
        case 0:  // a signal or a close: stop either way
          stop = true;
          break;
        case 1:
          checked[first / job->run] = true;
          while (delivered < n && checked[delivered / job->run]) {
            results->Send(std::move(job->errors[delivered]));
            ++delivered;
          }
          stop = delivered == n;
          break;
        default:
          fed += job->run;
          break;
      }
    }
    // Ends the workers: those in a run, those waiting for one, and those
    // whose report nobody will read any more.
    job->stop.store(true, std::memory_order_relaxed);
    job->inputs.Close();
    job->done.Close();
    finished();
  });
  return v;
}

common::errors::Error Ethash::VerifyUncles(ChainReader& chain, const core::types::Block& block) {
  if (config.PowMode == ModeFullFake) return {};
  const auto& uncles = block.Uncles();
  if (uncles.size() > static_cast<size_t>(maxUncles)) return errTooManyUncles;
  if (uncles.empty()) return {};

  std::unordered_set<common::Hash> seen;
  std::unordered_map<common::Hash, Header> ancestors;
  common::Hash parent = block.ParentHash();
  uint64_t number = block.NumberU64() - 1;
  for (int i = 0; i < uncleGenerations; ++i, --number) {
    auto ancestor = chain.GetBlock(parent, number);
    if (!ancestor) break;
    ancestors.emplace(ancestor->Hash(), ancestor->HeaderRef());
    for (const auto& u : ancestor->Uncles()) seen.insert(u.Hash());
    parent = ancestor->ParentHash();
  }
  ancestors.emplace(block.Hash(), block.HeaderRef());
  seen.insert(block.Hash());

  for (const auto& uncle : uncles) {
    const common::Hash hash = uncle.Hash();
    if (!seen.insert(hash).second) return errDuplicateUncle;
    if (ancestors.contains(hash)) return errUncleIsAncestor;
    auto up = ancestors.find(uncle.ParentHash);
    if (up == ancestors.end() || uncle.ParentHash == block.ParentHash()) return errDanglingUncle;
    if (auto err = verifyHeader(chain, uncle, up->second, true, true)) return err;
  }
  return {};
}

common::errors::Error Ethash::VerifySeal(ChainReader& chain, const Header& header) {
  return verifySeal(chain, header, false);
}

common::errors::Error Ethash::verifySeal(ChainReader& chain, const Header& header, bool fulldag) {
  if (fake()) {
    sleepClock_->Sleep(fakeDelay);
    if (numberOf(header) == fakeFail) return errInvalidPoW;
    return {};
  }
  if (shared != nullptr) return shared->verifySeal(chain, header, fulldag);
  return checkSeal(header, fulldag);
}

common::errors::Error Ethash::checkSeal(const Header& header, bool fulldag) {
  const BigInt difficulty = header.Difficulty.value_or(BigInt());
  if (difficulty.Sign() <= 0) return errInvalidDifficulty;

  auto [digests, err] = sealDigest(header, fulldag);
  if (err) return err;
  const auto& [digest, result] = digests;
  if (digest != header.MixDigest) return errInvalidMixDigest;
  if (BigInt::FromBytes(result.View()) > target(difficulty)) return errInvalidPoW;
  return {};
}

common::errors::Error Ethash::Prepare(ChainReader& chain, Header& header) {
  auto parent = chain.GetHeader(header.ParentHash, numberOf(header) - 1);
  if (!parent) return ErrUnknownAncestor;
  header.Difficulty = CalcDifficulty(chain, header.Time, *parent);
  return {};
}

}  // namespace state::consensus::ethash
