// The process-wide hasher pool: a bounded lock-free queue of idle hashers.
#include "common/hasher.h"

#include <cstdio>

#include "common/pool/bounded_queue.h"

namespace state::common {

namespace {

using HasherQueue = pool::BoundedQueue<Hasher*, kHasherPoolCapacity>;

// Used from any thread until exit, so never destroyed; the idle hashers stay
// reachable from it.
HasherQueue& Pool() {
  static HasherQueue* pool = new HasherQueue();
  return *pool;
}

}  // namespace

std::unique_ptr<Hasher> NewHasher() {
  Hasher* h = nullptr;
  if (Pool().TryPop(h)) return std::unique_ptr<Hasher>(h);
  return std::make_unique<Hasher>();
}

void ReturnHasherToPool(std::unique_ptr<Hasher> h) {
  if (!h) return;
  if (Pool().TryPush(h.get())) {
    h.release();
    return;
  }
  std::fputs("Allowing Hasher to be garbage collected, pool is full\n", stdout);
}

std::pair<Hash, Error> HashData(std::span<const uint8_t> data) {
  struct Return {
    std::unique_ptr<Hasher> h;
    ~Return() { ReturnHasherToPool(std::move(h)); }
  } held{NewHasher()};
  Hash out;
  held.h->Sha.Reset();
  held.h->Sha.Write(data);
  held.h->Sha.Read(std::span<uint8_t>(out.data(), Hash::kLength));
  return {out, Error()};
}

}  // namespace state::common
