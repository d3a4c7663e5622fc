// Pool: idle ByteBuffers of one size class, shared by all threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/pool/byte_buffer.h"

namespace state::common::pool {

// Thread-safety: every operation may be called from any thread. Idle buffers
// are spread over a few locked shards, each thread preferring its own, so
// threads rarely meet on one lock; a thread whose shard is empty takes from
// another. The pool may drop idle buffers at any time (it does when the
// returning thread's shard is full), so nothing may rely on a buffer staying
// idle. Buffers still idle are freed with the pool.
class Pool {
 public:
  // A pool whose new buffers have capacity defaultSize and which takes back
  // buffers of capacity up to maxSize, which is made equal to defaultSize.
  explicit Pool(uint64_t defaultSize);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  uint64_t DefaultSize() const { return defaultSize_; }
  // The largest capacity Put takes back; 0 means no limit.
  uint64_t MaxSize() const { return maxSize_; }

  // An idle buffer (length 0, earlier bytes kept), or a new one of capacity
  // DefaultSize() and length 0, all zero. Never returns null.
  std::unique_ptr<ByteBuffer> Get();
  // Takes b back: null or capacity 0 is ignored; when MaxSize() is 0 or the
  // capacity is at most MaxSize() the length is set to 0 and b becomes idle,
  // otherwise b is freed.
  void Put(std::unique_ptr<ByteBuffer> b);

  // Number of idle buffers; exact only while no other thread uses the pool.
  size_t Idle() const;

 private:
  friend class ChunkPools;

  // Get that tells whether the buffer was idle before (*reused) or new.
  std::unique_ptr<ByteBuffer> Take(bool* reused);
  // Makes b idle without looking at its capacity. REQUIRES: b non-null.
  void Keep(std::unique_ptr<ByteBuffer> b);

  static constexpr size_t kShards = 16;
  static constexpr size_t kSlots = 32;

  struct alignas(64) Shard {
    std::atomic<bool> locked{false};
    std::atomic<uint32_t> count{0};  // written under the lock, peeked without it
    ByteBuffer* slots[kSlots] = {};
  };

  static void Lock(Shard& s);
  static void Unlock(Shard& s) { s.locked.store(false, std::memory_order_release); }
  ByteBuffer* PopFrom(Shard& s);

  uint64_t defaultSize_;
  uint64_t maxSize_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace state::common::pool
