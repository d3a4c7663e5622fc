// The process-wide byte-buffer pools: twelve size classes from 8 to 16384
// bytes, GetBuffer/PutBuffer, and PooledBuffer, which hands its buffer back
// when it goes out of scope.
//
// Taking picks the class by the requested length among the first eleven
// classes (8 ... 8192; anything longer uses 16384) and grows a buffer that is
// too short. Handing back picks the class by capacity among all twelve; a
// buffer above 16384 is freed. So a buffer that grew in use comes back to a
// larger class, and a class may hold buffers smaller than its size (capacity
// 100 is filed under 128).
//
// Reused buffers are not cleared: within a buffer's earlier capacity the bytes
// are whatever the last user left. Callers write every byte they later read.
// SetFillReused(true) (the default in sanitizer builds) overwrites the whole
// capacity of every reused buffer with kReusedFill instead, so a caller that
// reads before writing shows up in tests.
//
// Thread-safety: everything here may be called from any thread at any time. A
// buffer belongs to whoever took it until handed back; handing back a buffer
// still in use elsewhere is a caller error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/pool/byte_buffer.h"
#include "common/pool/pool.h"

namespace state::common::pool {

inline constexpr std::array<uint64_t, 12> chunkSizeClasses{8,   64,   75,   128,  192,  256,
                                                           512, 1024, 2048, 4096, 8192, 16384};

// The byte written over reused buffers while SetFillReused is on.
inline constexpr uint8_t kReusedFill = 0xA5;

// Turns the overwriting of reused buffers on or off for all pools.
void SetFillReused(bool on);
bool FillReused();

// One pool per class of chunkSizeClasses. Construction makes the pools in class
// order and warms the first six: for each of 8, 64, 75, 128, 192 and 256 bytes
// it takes a buffer of exactly that length and hands it back, 32 times, so each
// of them starts with a ready buffer.
class ChunkPools {
 public:
  ChunkPools();
  ChunkPools(const ChunkPools&) = delete;
  ChunkPools& operator=(const ChunkPools&) = delete;

  // A buffer of exactly `size` bytes (see the file comment for the class
  // chosen and the content of reused bytes). Never returns null.
  std::unique_ptr<ByteBuffer> Get(uint64_t size);
  // Hands b back; null or capacity 0 is ignored, capacity above 16384 freed.
  void Put(std::unique_ptr<ByteBuffer> b);

  // The pool of class i. REQUIRES: i < chunkSizeClasses.size().
  const Pool& Class(size_t i) const { return *pools_[i]; }

 private:
  friend std::unique_ptr<ByteBuffer> GetBuffer(uint64_t size);
  friend void PutBuffer(std::unique_ptr<ByteBuffer> b);
  friend struct LocalCache;

  // The class that serves a request of `size` bytes.
  static size_t ClassForLength(uint64_t size);
  // The class a buffer of `capacity` files under; chunkSizeClasses.size() for none.
  static size_t ClassForCapacity(uint64_t capacity);
  // Overwrites a reused buffer when asked to and sets the length.
  static std::unique_ptr<ByteBuffer> Fit(std::unique_ptr<ByteBuffer> b, uint64_t size, bool reused);

  void Keep(size_t cls, std::unique_ptr<ByteBuffer> b) { pools_[cls]->Keep(std::move(b)); }

  std::array<std::unique_ptr<Pool>, chunkSizeClasses.size()> pools_;
};

// The process's pools, built (and warmed) on first use and never destroyed.
// GetBuffer and PutBuffer put a small per-thread cache in front of them, so
// Class(i).Idle() does not count the buffers cached by threads.
ChunkPools& Chunks();

// Builds the process's pools; part of the start-up work.
void Init();

// Chunks().Get(size) and Chunks().Put(b), through the calling thread's cache.
std::unique_ptr<ByteBuffer> GetBuffer(uint64_t size);
void PutBuffer(std::unique_ptr<ByteBuffer> b);

// A buffer of the process's pools that is handed back when the handle is
// destroyed or reassigned. Move-only; an empty handle holds nothing.
class PooledBuffer {
 public:
  PooledBuffer() = default;
  explicit PooledBuffer(uint64_t size) : b_(GetBuffer(size)) {}
  ~PooledBuffer() { PutBuffer(std::move(b_)); }
  PooledBuffer(PooledBuffer&& o) noexcept = default;
  PooledBuffer& operator=(PooledBuffer&& o) noexcept {
    if (this != &o) {
      PutBuffer(std::move(b_));
      b_ = std::move(o.b_);
    }
    return *this;
  }

  explicit operator bool() const { return b_ != nullptr; }
  ByteBuffer* get() const { return b_.get(); }
  ByteBuffer& operator*() const { return *b_; }
  ByteBuffer* operator->() const { return b_.get(); }
  // Gives up the buffer without handing it back.
  std::unique_ptr<ByteBuffer> Release() { return std::move(b_); }

 private:
  std::unique_ptr<ByteBuffer> b_;
};

}  // namespace state::common::pool
