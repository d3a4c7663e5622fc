// A chain the engine's tests read: headers and blocks in maps, with an
// optional wait per header lookup so tests can make some checks slow.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "consensus/consensus.h"
#include "core/types/block.h"
#include "params/config.h"

namespace state::consensus::ethash::testing {

class MapChain final : public ChainReader {
 public:
  explicit MapChain(const params::ChainConfig& config) : config_(config) {}

  // Adds the header (and the block, when given) under its hash.
  void AddHeader(const core::types::Header& h) {
    std::lock_guard guard(mu_);
    headers_[h.Hash()] = std::make_shared<const core::types::Header>(h);
  }
  void AddBlock(std::shared_ptr<core::types::Block> b) {
    AddHeader(b->HeaderRef());
    std::lock_guard guard(mu_);
    blocks_[b->Hash()] = std::move(b);
  }
  // Called with the number of every GetHeader lookup before it answers.
  void SetLookupHook(std::function<void(uint64_t number)> hook) { hook_ = std::move(hook); }

  const params::ChainConfig& Config() const override { return config_; }
  std::shared_ptr<const core::types::Header> CurrentHeader() const override { return nullptr; }
  std::shared_ptr<core::types::Block> GetBlock(const common::Hash& hash,
                                               uint64_t number) override {
    std::lock_guard guard(mu_);
    auto it = blocks_.find(hash);
    if (it == blocks_.end() || it->second->NumberU64() != number) return nullptr;
    return it->second;
  }
  std::shared_ptr<const core::types::Header> GetHeader(const common::Hash& hash,
                                                       uint64_t number) override {
    if (hook_) hook_(number);
    std::lock_guard guard(mu_);
    auto it = headers_.find(hash);
    if (it == headers_.end() || !it->second->Number || it->second->Number->Uint64() != number) {
      return nullptr;
    }
    return it->second;
  }
  std::shared_ptr<const core::types::Header> GetHeaderByHash(const common::Hash& hash) override {
    std::lock_guard guard(mu_);
    auto it = headers_.find(hash);
    return it == headers_.end() ? nullptr : it->second;
  }
  std::shared_ptr<const core::types::Header> GetHeaderByNumber(uint64_t) override {
    return nullptr;
  }

 private:
  const params::ChainConfig& config_;
  std::mutex mu_;
  std::unordered_map<common::Hash, std::shared_ptr<const core::types::Header>> headers_;
  std::unordered_map<common::Hash, std::shared_ptr<core::types::Block>> blocks_;
  std::function<void(uint64_t)> hook_;
};

}  // namespace state::consensus::ethash::testing
