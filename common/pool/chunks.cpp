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

constexpr size_t kClasses = chunkSizeClasses.size();
constexpr size_t kWarmClasses = 6;
constexpr int kWarmRounds = 32;

}  // namespace

void SetFillReused(bool on) { fill_reused.store(on, std::memory_order_relaxed); }
bool FillReused() { return fill_reused.load(std::memory_order_relaxed); }

size_t ChunkPools::ClassForLength(uint64_t size) {
  for (size_t i = 0; i + 1 < kClasses; ++i) {
    if (chunkSizeClasses[i] >= size) return i;
  }
  return kClasses - 1;
}

size_t ChunkPools::ClassForCapacity(uint64_t capacity) {
  for (size_t i = 0; i < kClasses; ++i) {
    if (chunkSizeClasses[i] >= capacity) return i;
  }
  return kClasses;
}

std::unique_ptr<ByteBuffer> ChunkPools::Fit(std::unique_ptr<ByteBuffer> b, uint64_t size,
                                            bool reused) {
  if (reused && FillReused()) std::memset(b->data(), kReusedFill, b->capacity());
  // Resize grows a short buffer by appending zeros past its whole capacity.
  b->Resize(size);
  return b;
}

ChunkPools::ChunkPools() {
  for (size_t i = 0; i < kClasses; ++i) pools_[i] = std::make_unique<Pool>(chunkSizeClasses[i]);
  for (size_t i = 0; i < kWarmClasses; ++i) {
    for (int r = 0; r < kWarmRounds; ++r) Put(Get(chunkSizeClasses[i]));
  }
}

std::unique_ptr<ByteBuffer> ChunkPools::Get(uint64_t size) {
  bool reused;
  std::unique_ptr<ByteBuffer> b = pools_[ClassForLength(size)]->Take(&reused);
  return Fit(std::move(b), size, reused);
}

void ChunkPools::Put(std::unique_ptr<ByteBuffer> b) {
  if (!b || b->capacity() == 0) return;
  size_t cls = ClassForCapacity(b->capacity());
  if (cls < kClasses) Keep(cls, std::move(b));
  // Larger than every class: b is freed here.
}

ChunkPools& Chunks() {
  static ChunkPools* pools = new ChunkPools();
  return *pools;
}

void Init() { (void)Chunks(); }

// A few buffers per class kept by each thread in front of the process's pools,
// so that a thread that takes and hands back touches no shared memory. A class
// is a stack: the buffer handed back last is taken first. On thread exit the
// buffers go to the shared pools, which are never destroyed.
struct LocalCache {
  static constexpr uint32_t kSlots = 8;

  ByteBuffer* slots[kClasses][kSlots] = {};
  uint32_t count[kClasses] = {};

  ~LocalCache();
};

namespace {
thread_local LocalCache local_cache;
// Trivially destructible, so it can still be read while the thread's other
// thread-local objects are destroyed: a pooled buffer handed back from one of
// their destructors then goes straight to the shared pools.
thread_local bool local_cache_gone = false;
}  // namespace

LocalCache::~LocalCache() {
  local_cache_gone = true;
  ChunkPools& pools = Chunks();
  for (size_t c = 0; c < kClasses; ++c) {
    for (uint32_t i = 0; i < count[c]; ++i) {
      pools.Keep(c, std::unique_ptr<ByteBuffer>(slots[c][i]));
    }
    count[c] = 0;
  }
}

std::unique_ptr<ByteBuffer> GetBuffer(uint64_t size) {
  ChunkPools& pools = Chunks();
  if (local_cache_gone) return pools.Get(size);
  size_t cls = ChunkPools::ClassForLength(size);
  LocalCache& cache = local_cache;
  if (uint32_t n = cache.count[cls]; n > 0) {
    cache.count[cls] = n - 1;
    return ChunkPools::Fit(std::unique_ptr<ByteBuffer>(cache.slots[cls][n - 1]), size, true);
  }
  return pools.Get(size);
}

void PutBuffer(std::unique_ptr<ByteBuffer> b) {
  if (!b || b->capacity() == 0) return;
  size_t cls = ChunkPools::ClassForCapacity(b->capacity());
  if (cls >= kClasses) return;  // larger than every class: freed
  if (local_cache_gone) return Chunks().Keep(cls, std::move(b));
  LocalCache& cache = local_cache;
  if (uint32_t n = cache.count[cls]; n < LocalCache::kSlots) {
    b->Resize(0);
    cache.slots[cls][n] = b.release();
    cache.count[cls] = n + 1;
    return;
  }
  Chunks().Keep(cls, std::move(b));
}

}  // namespace state::common::pool
