/*
 * Registers the trie's metrics and sets up the hasher pool in the constructor of one
 * function-local object. Init and the timer getters all reach it through All, so whichever runs
 * first does the whole registration. The getters return references into that object, which stays
 * until the process ends.
 */
#include "trie/init.h"

#include "metrics/gauge.h"
#include "metrics/meter.h"
#include "metrics/resetting_timer.h"
#include "metrics/timer.h"
#include "trie/hasher.h"

namespace state::trie {

namespace {

struct Metrics {
  std::shared_ptr<metrics::Timer> stateful, ih, stateless;

  Metrics() {
    auto meter = [](std::string_view name) { metrics::NewRegisteredMeter(name); };
    auto resetting = [](std::string_view name) { metrics::NewRegisteredResettingTimer(name); };
    // Gives clean/hit, clean/miss, clean/read and clean/write, then the same for dirty, as
    // kMetricNames lists them; the test compares names and total, so the two must change together.
    for (const char* part : {"clean", "dirty"}) {
      for (const char* what : {"hit", "miss", "read", "write"})
        meter(fmt::format("trie/memcache/{}/{}", part, what));
    }
    for (const char* part : {"flush", "gc", "commit"}) {
      resetting(fmt::format("trie/memcache/{}/time", part));
      meter(fmt::format("trie/memcache/{}/nodes", part));
      meter(fmt::format("trie/memcache/{}/size", part));
    }
    // EmptyCodeHash and EmptyRoot are constants; the pool comes in their
    // place of the order.
    initHasherPool();
    stateful = metrics::NewRegisteredTimer("trie/resolve/stateful");
    ih = metrics::NewRegisteredTimer("trie/resolve/ih");
    stateless = metrics::NewRegisteredTimer("trie/resolve/stateless");
    for (const char* what : {"add", "load", "test", "miss", "fault"})
      meter(fmt::format("trie/bloom/{}", what));
    metrics::NewRegisteredGauge("trie/bloom/error");
  }
};

// Used by resolvers on any thread until exit, so never destroyed.
const Metrics& All() {
  // The language runs this initialiser once even if several threads arrive together; the late ones
  // wait for it.
  static const Metrics* m = new Metrics();
  return *m;
}

}  // namespace

void Init() { All(); }

const std::shared_ptr<metrics::Timer>& ResolveStatefulTimer() { return All().stateful; }
const std::shared_ptr<metrics::Timer>& ResolveIHTimer() { return All().ih; }
const std::shared_ptr<metrics::Timer>& ResolveStatelessTimer() { return All().stateless; }

}  // namespace state::trie
