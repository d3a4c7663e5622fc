// The interfaces between the chain and a consensus engine: the engine checks
// headers, and reads the chain it checks them against through ChainReader.
//
// Only what the header chain needs is declared so far; the remaining engine
// operations (rewards, sealing, difficulty, uncles) join Engine with the
// block execution that calls them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/chan/chan.h"
#include "common/errors/error.h"
#include "common/types.h"
#include "core/types/block.h"
#include "params/config.h"

namespace state::consensus {

// The chain as an engine sees it. Reads give null when the chain does not
// hold the item.
class ChainReader {
 public:
  virtual ~ChainReader() = default;

  virtual const params::ChainConfig& Config() const = 0;
  // The head of the chain; never null once the chain is set up.
  virtual std::shared_ptr<const core::types::Header> CurrentHeader() const = 0;
  virtual std::shared_ptr<core::types::Block> GetBlock(const common::Hash& hash,
                                                       uint64_t number) = 0;
  virtual std::shared_ptr<const core::types::Header> GetHeader(const common::Hash& hash,
                                                               uint64_t number) = 0;
  virtual std::shared_ptr<const core::types::Header> GetHeaderByHash(const common::Hash& hash) = 0;
  // The canonical header of number.
  virtual std::shared_ptr<const core::types::Header> GetHeaderByNumber(uint64_t number) = 0;
};

// Closing it (or sending on it) tells a running verification to stop.
using AbortChan = std::shared_ptr<common::chan::Chan<bool>>;
// One error per header, in the order of the headers (no error: accepted).
using ResultChan = std::shared_ptr<common::chan::Chan<common::errors::Error>>;

struct Verification {
  AbortChan abort;
  ResultChan results;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // Starts checking headers, seals[i] telling whether the seal of headers[i]
  // is checked too. The spans are valid only during the call: an engine that
  // checks on other threads copies what it needs. The caller closes abort
  // once it stops reading results, whether or not all of them came.
  virtual Verification VerifyHeaders(ChainReader& chain,
                                     std::span<const core::types::Header> headers,
                                     const std::vector<bool>& seals) = 0;
};

}  // namespace state::consensus
