// A test engine: accepts every header unless told to fail one, and records
// what it was asked to check. It has no rewards, difficulty or sealing: those
// operations do nothing or answer zero.
#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "consensus/consensus.h"

namespace state::consensus::testing {

class FakeEngine final : public Engine {
 public:
  // The header with this hash is reported with err.
  void FailHeader(const common::Hash& hash, common::errors::Error err) {
    std::lock_guard lock(mu_);
    failures_[hash] = std::move(err);
  }

  // Every VerifyUncles call is reported with err.
  void FailUncles(common::errors::Error err) {
    std::lock_guard lock(mu_);
    uncleFailure_ = std::move(err);
  }

  std::vector<API> APIs(ChainReader&) override { return {}; }
  std::pair<common::Address, common::errors::Error> Author(
      const core::types::Header& h) override {
    return {h.Coinbase, {}};
  }
  common::math::BigInt CalcDifficulty(ChainReader&, uint64_t, const core::types::Header&) override {
    return {};
  }
  common::errors::Error Close() override { return {}; }
  void Finalize(const params::ChainConfig&, const core::types::Header&,
                core::state::IntraBlockState&, const core::types::Transactions&,
                std::span<const core::types::Header>) override {}
  std::pair<std::shared_ptr<core::types::Block>, common::errors::Error> FinalizeAndAssemble(
      const params::ChainConfig&, const core::types::Header& header,
      core::state::IntraBlockState&, const core::types::Transactions& txs,
      std::span<const core::types::Header> uncles,
      const core::types::Receipts& receipts) override {
    return {core::types::NewBlock(header, txs, uncles, receipts), {}};
  }
  common::errors::Error Prepare(ChainReader&, core::types::Header&) override { return {}; }
  common::errors::Error Seal(const Cancel&, ChainReader&, std::shared_ptr<core::types::Block>,
                             SealResults, StopChan) override {
    return {};
  }
  common::Hash SealHash(const core::types::Header&) override { return {}; }
  common::errors::Error VerifyHeader(ChainReader&, const core::types::Header& h,
                                     bool) override {
    std::lock_guard lock(mu_);
    auto it = failures_.find(h.Hash());
    return it == failures_.end() ? common::errors::Error() : it->second;
  }
  common::errors::Error VerifySeal(ChainReader&, const core::types::Header&) override {
    return {};
  }
  common::errors::Error VerifyUncles(ChainReader&, const core::types::Block&) override {
    std::lock_guard lock(mu_);
    return uncleFailure_;
  }

  Verification VerifyHeaders(ChainReader&, std::span<const core::types::Header> headers,
                             const std::vector<bool>& seals) override {
    std::lock_guard lock(mu_);
    calls_.push_back(seals);
    // All results fit in the buffer, so nothing waits on the reader.
    Verification v{std::make_shared<common::chan::Chan<bool>>(0),
                   std::make_shared<common::chan::Chan<common::errors::Error>>(
                       headers.empty() ? 1 : headers.size())};
    for (const auto& h : headers) {
      auto it = failures_.find(h.Hash());
      v.results->Send(it == failures_.end() ? common::errors::Error() : it->second);
    }
    aborts_.push_back(v.abort);
    return v;
  }

  // The seal flags of each call, oldest first.
  std::vector<std::vector<bool>> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // True when every abort channel handed out has been closed.
  bool AllAborted() const {
    std::lock_guard lock(mu_);
    for (const auto& a : aborts_)
      if (!a->Closed()) return false;
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<common::Hash, common::errors::Error> failures_;
  std::vector<std::vector<bool>> calls_;
  std::vector<AbortChan> aborts_;
  common::errors::Error uncleFailure_;
};

}  // namespace state::consensus::testing
