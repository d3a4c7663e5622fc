#include "common/pool/chunks.h"

#include <atomic>
#include <cstring>

namespace state::common::pool {
namespace {

#ifdef STATE_POOL_FILL_REUSED
std::atomic<bool> fill_reused{true};
#else
std::atomic<bool> fill_reused{false};
#endif

constexpr size_t kWarmClasses = 6;
constexpr int kWarmRounds = 32;

}  // namespace

void SetFillReused(bool on) { fill_reused.store(on, std::memory_order_relaxed); }
bool FillReused() { return fill_reused.load(std::memory_order_relaxed); }

ChunkPools::ChunkPools() {
  for (size_t i = 0; i < chunkSizeClasses.size(); ++i) {
    pools_[i] = std::make_unique<Pool>(chunkSizeClasses[i]);
  }
  for (size_t i = 0; i < kWarmClasses; ++i) {
    for (int r = 0; r < kWarmRounds; ++r) Put(Get(chunkSizeClasses[i]));
  }
}

std::unique_ptr<ByteBuffer> ChunkPools::Get(uint64_t size) {
  size_t cls = chunkSizeClasses.size() - 1;
  for (size_t i = 0; i + 1 < chunkSizeClasses.size(); ++i) {
    if (chunkSizeClasses[i] >= size) {
      cls = i;
      break;
    }
  }
  bool reused;
  std::unique_ptr<ByteBuffer> b = pools_[cls]->Take(&reused);
  if (reused && FillReused()) std::memset(b->data(), kReusedFill, b->capacity());
  // Resize grows a short buffer by appending zeros past its whole capacity.
  b->Resize(size);
  return b;
}

void ChunkPools::Put(std::unique_ptr<ByteBuffer> b) {
  if (!b || b->capacity() == 0) return;
  for (size_t i = 0; i < chunkSizeClasses.size(); ++i) {
    if (chunkSizeClasses[i] >= b->capacity()) {
      pools_[i]->Keep(std::move(b));
      return;
    }
  }
  // Larger than every class: b is freed here.
}

ChunkPools& Chunks() {
  static ChunkPools* pools = new ChunkPools();
  return *pools;
}

void Init() { (void)Chunks(); }

std::unique_ptr<ByteBuffer> GetBuffer(uint64_t size) { return Chunks().Get(size); }

void PutBuffer(std::unique_ptr<ByteBuffer> b) { Chunks().Put(std::move(b)); }

}  // namespace state::common::pool
