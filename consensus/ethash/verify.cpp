// Header, uncle and seal checks.
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "consensus/errors.h"
#include "consensus/ethash/difficulty.h"
#include "consensus/ethash/errors.h"
#include "consensus/ethash/ethash.h"
#include "consensus/misc/dao.h"
#include "consensus/misc/forks.h"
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

// 2^256 / difficulty, the largest result that seals at that difficulty.
BigInt target(const BigInt& difficulty) { return BigInt(1).Lsh(256).Div(difficulty); }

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

  const BigInt expected = CalcDifficulty(chain, header.Time, parent);
  const BigInt have = header.Difficulty.value_or(BigInt());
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
  if (chain.GetHeader(header.Hash(), number)) return {};
  auto parent = chain.GetHeader(header.ParentHash, number - 1);
  if (!parent) return ErrUnknownAncestor;
  return verifyHeader(chain, header, *parent, false, seal);
}

namespace {

// One VerifyHeaders call, shared by its collector and workers.
struct verifyJob {
  verifyJob(ChainReader& c, std::span<const Header> hs, const std::vector<bool>& ss,
            size_t workers)
      : chain(&c), headers(hs.begin(), hs.end()), seals(ss), errors(hs.size()), done(workers) {
    seals.resize(headers.size(), false);
  }

  ChainReader* chain;
  const std::vector<Header> headers;
  std::vector<bool> seals;
  // Slot i is written by the worker that checks header i before it reports
  // i on done, and read by the collector after that report.
  std::vector<common::errors::Error> errors;
  common::chan::Chan<size_t> inputs{0};
  common::chan::Chan<size_t> done;
};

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
      while (std::optional<size_t> index = job->inputs.Recv()) {
        const size_t i = *index;
        const Header& header = job->headers[i];
        const uint64_t number = numberOf(header);
        std::shared_ptr<const Header> fromChain;
        const Header* parent = nullptr;
        if (i == 0) {
          fromChain = job->chain->GetHeader(header.ParentHash, number - 1);
          parent = fromChain.get();
        } else if (job->headers[i - 1].Hash() == header.ParentHash) {
          parent = &job->headers[i - 1];
        }
        if (parent == nullptr) {
          job->errors[i] = ErrUnknownAncestor;
        } else if (!job->chain->GetHeader(header.Hash(), number)) {
          job->errors[i] = verifyHeader(*job->chain, header, *parent, false, job->seals[i]);
        }
        if (!job->done.Send(i)) break;
      }
      finished();
    });
  }

  metrics::StartThread([job, abort = v.abort, results = v.results, finished] {
    const size_t n = job->headers.size();
    std::vector<bool> checked(n, false);
    size_t fed = 0, delivered = 0;
    size_t index = 0;
    bool stop = false;
    while (!stop) {
      common::chan::Case cases[3] = {
          common::chan::RecvCase(*abort, static_cast<bool*>(nullptr)),
          common::chan::RecvCase(job->done, &index),
          common::chan::SendCase(job->inputs, &fed),
      };
      // Once every index is handed out only the first two remain.
      const auto r = common::chan::Select(std::span(cases, fed < n ? 3 : 2));
      switch (r.index) {
        case 0:  // a signal or a close: stop either way
          stop = true;
          break;
        case 1:
          checked[index] = true;
          while (delivered < n && checked[delivered]) {
            results->Send(std::move(job->errors[delivered]));
            ++delivered;
          }
          stop = delivered == n;
          break;
        default:
          ++fed;
          break;
      }
    }
    // Ends the workers: those waiting for an index, and those whose report
    // nobody will read any more.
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
  const BigInt difficulty = header.Difficulty.value_or(BigInt());
  if (difficulty.Sign() <= 0) return errInvalidDifficulty;

  auto [digests, err] = sealDigest(header, fulldag);
  if (err) return err;
  const auto& [digest, result] = digests;
  if (digest != header.MixDigest) return errInvalidMixDigest;
  if (BigInt::FromBytes(result.View()) > target(difficulty)) return errInvalidPoW;
  return {};
}

std::pair<std::pair<common::Hash, common::Hash>, common::errors::Error> Ethash::sealDigest(
    const Header&, bool fulldag) {
  return {{}, Errorf("ethash: the {} verification method is not available",
                     fulldag ? "full" : "light")};
}

common::errors::Error Ethash::Prepare(ChainReader& chain, Header& header) {
  auto parent = chain.GetHeader(header.ParentHash, numberOf(header) - 1);
  if (!parent) return ErrUnknownAncestor;
  header.Difficulty = CalcDifficulty(chain, header.Time, *parent);
  return {};
}

}  // namespace state::consensus::ethash
