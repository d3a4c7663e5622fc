/*
 * Logs who cancelled a sealing job, then runs its cancel function if set.
 */
#include "common/debug/callers.h"
#include "consensus/consensus.h"
#include "log/logger.h"

namespace state::consensus {

void Cancel::CancelFunc() const {
  log::Debug("cancel mining task", "callers", common::debug::CallersList(10));
  if (cancel) cancel();
}

}  // namespace state::consensus
