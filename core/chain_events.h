// The values the chain manager sends on its feeds: each refers to shared,
// read-only chain data.
#pragma once

#include <memory>
#include <vector>

#include "common/types.h"
#include "core/types/block.h"
#include "core/types/log.h"

namespace state::core {

using LogsEvent = std::vector<std::shared_ptr<types::Log>>;

struct ChainEvent {
  std::shared_ptr<types::Block> Block;
  common::Hash Hash;
  LogsEvent Logs;
};

struct ChainSideEvent {
  std::shared_ptr<types::Block> Block;
};

struct ChainHeadEvent {
  std::shared_ptr<types::Block> Block;
};

struct RemovedLogsEvent {
  LogsEvent Logs;
};

}  // namespace state::core
