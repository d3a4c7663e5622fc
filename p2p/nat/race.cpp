#include "p2p/nat/race.h"

#include <array>
#include <memory>

#include "common/chan/chan.h"
#include "common/mclock/timer.h"
#include "metrics/thread.h"

namespace state::p2p::nat {

namespace chan = common::chan;

InterfacePtr FirstFound(std::vector<Task> tasks, std::optional<Window> window) {
  if (tasks.empty()) return nullptr;
  auto results = std::make_shared<chan::Chan<InterfacePtr>>(tasks.size());
  for (Task& t : tasks) {
    metrics::StartThread([results, t = std::move(t)] { results->TrySend(t()); });
  }
  std::optional<common::mclock::Timer> timer;
  if (window) timer.emplace(*window->clock, window->length);
  for (size_t i = 0; i < tasks.size(); ++i) {
    InterfacePtr r;
    common::mclock::AbsTime at;
    if (!timer) {
      r = *results->Recv();  // never closed
    } else {
      std::array cases{chan::RecvCase(*results, &r), timer->C().RecvCase(&at)};
      if (chan::Select(cases).index == 1) return nullptr;  // the window ended
    }
    if (r) return r;
  }
  return nullptr;
}

}  // namespace state::p2p::nat
