// The database identifier counter.
#include "ethdb/id.h"

#include <atomic>

namespace state::ethdb {

namespace {
// Constant-initialised, so a database built during start-up sees zero first.
constinit std::atomic<uint64_t> id_counter{0};
}  // namespace

uint64_t NextID() { return id_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace state::ethdb
