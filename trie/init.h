// Start-up of the trie package: its metrics, registered in the default
// registry, and the hasher pool. Of the metrics only the three resolver
// timers change; the others are registered so that the published set stays
// complete.
#pragma once

#include <memory>
#include <string_view>

namespace state::metrics {
class Timer;
}

namespace state::trie {

// The names in registration order.
inline constexpr std::string_view kMetricNames[] = {
    "trie/memcache/clean/hit",
    "trie/memcache/clean/miss",
    "trie/memcache/clean/read",
    "trie/memcache/clean/write",
    "trie/memcache/dirty/hit",
    "trie/memcache/dirty/miss",
    "trie/memcache/dirty/read",
    "trie/memcache/dirty/write",
    "trie/memcache/flush/time",
    "trie/memcache/flush/nodes",
    "trie/memcache/flush/size",
    "trie/memcache/gc/time",
    "trie/memcache/gc/nodes",
    "trie/memcache/gc/size",
    "trie/memcache/commit/time",
    "trie/memcache/commit/nodes",
    "trie/memcache/commit/size",
    "trie/resolve/stateful",
    "trie/resolve/ih",
    "trie/resolve/stateless",
    "trie/bloom/add",
    "trie/bloom/load",
    "trie/bloom/test",
    "trie/bloom/miss",
    "trie/bloom/fault",
    "trie/bloom/error",
};

// Registers the metrics and makes the hasher pool; later calls do nothing.
// Runs after the metrics switch has been decided (metrics::Startup).
void Init();

// The resolver timers ("trie/resolve/stateful", "trie/resolve/ih",
// "trie/resolve/stateless"); made by Init, or on first use.
const std::shared_ptr<metrics::Timer>& ResolveStatefulTimer();
const std::shared_ptr<metrics::Timer>& ResolveIHTimer();
const std::shared_ptr<metrics::Timer>& ResolveStatelessTimer();

}  // namespace state::trie
