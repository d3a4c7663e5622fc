// Pooled Keccak-256 hashers and HashData.
//
// The world state hashes every address and storage key it touches; reusing
// sponge states avoids making one per hash. The pool holds at most 128 idle
// hashers; taking and returning never wait (a lock-free bounded queue).
//
// Thread-safety: NewHasher, ReturnHasherToPool and HashData may be called from
// any thread. A Hasher is used by one thread at a time between NewHasher and
// ReturnHasherToPool, and not at all after it has been returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "common/errors/error.h"
#include "common/types.h"
#include "crypto/keccak/keccak.h"

namespace state::common {

// A Keccak-256 sponge (rate 136, 32-byte output, Keccak padding). `Sha` is a
// crypto::keccak::KeccakState; callers may use it through that interface.
struct Hasher {
  crypto::keccak::Sponge Sha = crypto::keccak::NewKeccak256();
};

inline constexpr size_t kHasherPoolCapacity = 128;

// An idle hasher from the pool, or a fresh one when the pool is empty. The
// state of a pooled hasher is whatever its last user left: Reset it first.
std::unique_ptr<Hasher> NewHasher();

// Puts h back without waiting. When the pool already holds 128 hashers, prints
// "Allowing Hasher to be garbage collected, pool is full" and a newline on
// standard output and drops h.
void ReturnHasherToPool(std::unique_ptr<Hasher> h);

// The Keccak-256 of data, through a pooled hasher that goes back on every
// path. The sponge never fails, so the error is always empty; callers still
// check it (on an error the hash is zero).
std::pair<Hash, Error> HashData(std::span<const uint8_t> data);

}  // namespace state::common
