// Concurrent discovery tasks that meet only through a channel with room for
// all their results: the first back end found is the answer, and the tasks
// that finish later neither block nor are waited for; their results are
// dropped with the channel, which they share.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "common/mclock/mclock.h"
#include "p2p/nat/nat.h"

namespace state::p2p::nat {

// One discovery: a back end, or null for none.
using Task = std::function<InterfacePtr()>;

// A limit on how long FirstFound waits.
struct Window {
  const common::mclock::Clock* clock;  // must outlive the window's timer thread
  Duration length;
};

// Starts each task on its own thread (metrics::StartThread) and returns the
// first non-null result; null when every task gave null or, with a window,
// when the window ended first. The window's timer is stopped on every way
// out. A task must hold what it uses by value or shared ownership: it may
// outlive the call. No tasks: null at once.
InterfacePtr FirstFound(std::vector<Task> tasks, std::optional<Window> window = std::nullopt);

}  // namespace state::p2p::nat
