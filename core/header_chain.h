// The canonical chain of headers of one chain database.
//
// Headers are written with their total difficulties; the one with the
// highest total difficulty is the head, and the canonical number -> hash
// entries are kept on the branch that leads to it. Reads go through three
// caches, filled only from database hits.
//
// Thread-safety: the head is replaced atomically and the caches are safe
// for concurrent use; the writers (WriteHeader, SetCurrentHeader,
// RestoreCurrentHeader, SetHead, SetGenesis, InsertHeaderChain) rely on the
// caller holding the chain lock, which the compiler checks through the
// writer role (Writers()) that the chain manager's lock holder takes with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/errors/error.h"
#include "common/lru/lru.h"
#include "common/math/bigint.h"
#include "common/sync/mutex.h"
#include "common/types.h"
#include "consensus/consensus.h"
#include "core/types/block.h"
#include "ethdb/interface.h"
#include "params/config.h"

namespace state::core {

using common::math::BigInt;
using HeaderPtr = std::shared_ptr<const types::Header>;

// The database holds no block 0.
inline constexpr common::errors::FixedError ErrNoGenesis{"genesis not found in chain"};

enum class WriteStatus : uint8_t { NonStatTy = 0, CanonStatTy = 1, SideStatTy = 2 };

class HeaderChain final : public consensus::ChainReader {
 public:
  using Interrupt = std::function<bool()>;
  // A uniform draw in [0, 1) that breaks ties of total difficulty.
  using TieBreak = std::function<double()>;
  using UpdateStep = std::function<void(ethdb::Putter& markers, const types::Header& parent)>;
  using DeleteStep =
      std::function<void(ethdb::Deleter& batch, const common::Hash& hash, uint64_t number)>;
  using WriteStep = std::function<common::errors::Error(const types::Header&)>;

  // Use NewHeaderChain.
  HeaderChain(ethdb::Database& chainDb, const params::ChainConfig& config,
              consensus::Engine& engine, Interrupt procInterrupt, uint64_t seed);

  std::optional<uint64_t> GetBlockNumber(ethdb::Getter& db, const common::Hash& hash);

  // A header whose parent has no total difficulty is refused with
  // consensus::ErrUnknownAncestor and nothing is written.
  std::pair<WriteStatus, common::errors::Error> WriteHeader(const common::Context& ctx,
                                                            const types::Header& header)
      REQUIRES(writers_);

  // (index of the failing header, error); (0, no error) when all pass.
  std::pair<size_t, common::errors::Error> ValidateHeaderChain(
      std::span<const types::Header> headers, uint64_t checkFreq);
  std::pair<size_t, common::errors::Error> InsertHeaderChain(
      std::span<const types::Header> headers, const WriteStep& write,
      std::chrono::steady_clock::time_point start) REQUIRES(writers_);

  // The ancestors of hash, nearest first, at most max of them.
  std::vector<common::Hash> GetBlockHashesFromHash(const common::Hash& hash, uint64_t max);
  // The ancestor distance steps back from (hash, number), leaving the
  // canonical chain after at most *maxNonCanonical steps off it (each
  // step taken off it decrements the count). (zero hash, 0) when unknown.
  std::pair<common::Hash, uint64_t> GetAncestor(common::Hash hash, uint64_t number,
                                                uint64_t distance, uint64_t* maxNonCanonical);

  std::optional<BigInt> GetTd(ethdb::Getter& db, const common::Hash& hash, uint64_t number);
  std::optional<BigInt> GetTdByHash(const common::Hash& hash);
  bool HasHeader(const common::Hash& hash, uint64_t number);
  common::Hash GetCanonicalHash(uint64_t number);

  void SetCurrentHeader(ethdb::Putter& db, const types::Header& header) REQUIRES(writers_);
  // Puts header back as the head in memory only, for a caller that has
  // dropped the pending write of a later head marker.
  // REQUIRES: header is the head the database's marker names.
  void RestoreCurrentHeader(HeaderPtr header) REQUIRES(writers_) {
    const common::Hash hash = header->Hash();
    StoreHead(std::move(header), hash);
  }
  // Rewinds the head to number head. update (when given) adds to each
  // marker batch; remove (when given) deletes what else belongs to each
  // dropped block.
  void SetHead(uint64_t head, const UpdateStep& update, const DeleteStep& remove)
      REQUIRES(writers_);
  void SetGenesis(const types::Header& header) REQUIRES(writers_);
  // The right to call the writers; whoever serialises them holds it.
  common::sync::Role& Writers() RETURN_CAPABILITY(writers_) { return writers_; }

  // ChainReader.
  const params::ChainConfig& Config() const override { return config_; }
  HeaderPtr CurrentHeader() const override;
  std::shared_ptr<types::Block> GetBlock(const common::Hash&, uint64_t) override { return {}; }
  HeaderPtr GetHeader(const common::Hash& hash, uint64_t number) override;
  HeaderPtr GetHeaderByHash(const common::Hash& hash) override;
  HeaderPtr GetHeaderByNumber(uint64_t number) override;

  consensus::Engine& Engine() const { return engine_; }
  HeaderPtr Genesis() const { return genesis_; }

  // Replaces the tie-breaking draw (tests).
  void SetTieBreak(TieBreak draw) { tieBreak_ = std::move(draw); }

 private:
  struct Head {
    HeaderPtr header;
    common::Hash hash;
  };
  std::shared_ptr<const Head> LoadHead() const { return head_.load(); }
  void StoreHead(HeaderPtr header, const common::Hash& hash);
  std::vector<bool> SealFlags(size_t count, uint64_t freq);

  const params::ChainConfig& config_;
  ethdb::Database& chainDb_;
  HeaderPtr genesis_;
  std::atomic<std::shared_ptr<const Head>> head_;
  common::lru::Cache<common::Hash, HeaderPtr> headerCache_{512};
  common::lru::Cache<common::Hash, BigInt> tdCache_{1024};
  common::lru::Cache<common::Hash, uint64_t> numberCache_{2048};
  Interrupt procInterrupt_;
  std::mt19937_64 rand_;
  TieBreak tieBreak_;
  consensus::Engine& engine_;
  common::sync::Role writers_;

  friend std::pair<std::unique_ptr<HeaderChain>, common::errors::Error> NewHeaderChain(
      ethdb::Database&, const params::ChainConfig&, consensus::Engine&, Interrupt);
};

// Fails when the seed cannot be drawn or the database holds no genesis.
std::pair<std::unique_ptr<HeaderChain>, common::errors::Error> NewHeaderChain(
    ethdb::Database& chainDb, const params::ChainConfig& config, consensus::Engine& engine,
    HeaderChain::Interrupt procInterrupt);

}  // namespace state::core
