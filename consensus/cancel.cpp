#include <string>

#include "common/debug/callers.h"
#include "consensus/consensus.h"
#include "log/logger.h"

namespace state::consensus {

void Cancel::CancelFunc() const {
  std::string callers;
  for (const auto& f : common::debug::Callers(10)) {
    if (!callers.empty()) callers += ", ";
    callers += f;
  }
  log::Debug("cancel mining task", "callers", callers);
  if (cancel) cancel();
}

}  // namespace state::consensus
