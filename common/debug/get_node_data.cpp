#include "common/debug/get_node_data.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace state::common::debug {

namespace {

// Bit 1: the decision is made; bit 0: the decision (1 keeps node data).
constexpr uint32_t kDecided = 2;
constexpr uint32_t kKeep = 1;

std::atomic<uint32_t> getNodeData{0};

}  // namespace

bool IsGetNodeData() {
  uint32_t v = getNodeData.load(std::memory_order_relaxed);
  if ((v & kDecided) == 0) {
    RestoreGetNodeData();
    v = getNodeData.load(std::memory_order_relaxed);
  }
  return (v & kKeep) != 0;
}

void RestoreGetNodeData() {
  bool disabled = std::getenv("DISABLE_GET_NODE_DATA") != nullptr;
  getNodeData.store(disabled ? kDecided : (kDecided | kKeep), std::memory_order_relaxed);
}

}  // namespace state::common::debug
