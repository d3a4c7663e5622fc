#include "common/pool/pool.h"

#include <thread>

namespace state::common::pool {
namespace {

std::atomic<unsigned> next_thread{0};

// Each thread prefers one shard, handed out round-robin as threads first come.
size_t HomeShard(size_t shards) {
  thread_local const unsigned id = next_thread.fetch_add(1, std::memory_order_relaxed);
  return id % shards;
}

}  // namespace

Pool::Pool(uint64_t defaultSize)
    : defaultSize_(defaultSize), maxSize_(defaultSize), shards_(new Shard[kShards]) {}

Pool::~Pool() {
  for (size_t i = 0; i < kShards; ++i) {
    for (uint32_t j = 0; j < shards_[i].count.load(std::memory_order_relaxed); ++j) {
      delete shards_[i].slots[j];
    }
  }
}

void Pool::Lock(Shard& s) {
  // The critical sections are a few loads and stores, so spinning briefly
  // beats sleeping; yield if the holder was descheduled.
  for (int spins = 0; s.locked.exchange(true, std::memory_order_acquire); ++spins) {
    while (s.locked.load(std::memory_order_relaxed)) {
      if (++spins > 64) std::this_thread::yield();
    }
  }
}

ByteBuffer* Pool::PopFrom(Shard& s) {
  if (s.count.load(std::memory_order_relaxed) == 0) return nullptr;
  Lock(s);
  ByteBuffer* b = nullptr;
  uint32_t n = s.count.load(std::memory_order_relaxed);
  if (n > 0) {
    b = s.slots[n - 1];
    s.slots[n - 1] = nullptr;
    s.count.store(n - 1, std::memory_order_relaxed);
  }
  Unlock(s);
  return b;
}

std::unique_ptr<ByteBuffer> Pool::Take(bool* reused) {
  size_t home = HomeShard(kShards);
  for (size_t i = 0; i < kShards; ++i) {
    if (ByteBuffer* b = PopFrom(shards_[(home + i) % kShards])) {
      *reused = true;
      return std::unique_ptr<ByteBuffer>(b);
    }
  }
  *reused = false;
  return std::make_unique<ByteBuffer>(defaultSize_);
}

std::unique_ptr<ByteBuffer> Pool::Get() {
  bool reused;
  return Take(&reused);
}

void Pool::Keep(std::unique_ptr<ByteBuffer> b) {
  b->Resize(0);
  Shard& s = shards_[HomeShard(kShards)];
  Lock(s);
  uint32_t n = s.count.load(std::memory_order_relaxed);
  if (n < kSlots) {
    s.slots[n] = b.release();
    s.count.store(n + 1, std::memory_order_relaxed);
  }
  Unlock(s);
  // A full shard drops the buffer: b frees it here, outside the lock.
}

void Pool::Put(std::unique_ptr<ByteBuffer> b) {
  if (!b || b->capacity() == 0) return;
  if (maxSize_ != 0 && b->capacity() > maxSize_) return;
  Keep(std::move(b));
}

size_t Pool::Idle() const {
  size_t n = 0;
  for (size_t i = 0; i < kShards; ++i) n += shards_[i].count.load(std::memory_order_relaxed);
  return n;
}

}  // namespace state::common::pool
