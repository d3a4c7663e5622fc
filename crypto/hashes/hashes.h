// The process-wide registry of hash functions: a fixed list of identifiers,
// each with at most one constructor entered at start-up by the package that
// implements it. Code that wants a digest by identifier (rather than linking
// its package) asks New.
//
// Thread-safety: Register runs during start-up only, before any other thread
// exists; New may then be called from any thread without a lock,
// since the table is never written again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace state::crypto::hashes {

// A running hash computation. One thread at a time uses an instance.
class Hash {
 public:
  virtual ~Hash() = default;
  // Appends p to the message. Never fails; returns p.size().
  virtual size_t Write(std::span<const uint8_t> p) = 0;
  // Appends the digest of everything written so far to b and returns it. The
  // computation is not changed, so writing may go on afterwards.
  virtual std::vector<uint8_t> Sum(std::vector<uint8_t> b) const = 0;
  // Back to the state right after construction.
  virtual void Reset() = 0;
  // Digest length in bytes.
  virtual size_t Size() const = 0;
  // Bytes the function consumes per compression.
  virtual size_t BlockSize() const = 0;
};

enum class Id : uint8_t {
  kBLAKE2b_256,
  kBLAKE2b_384,
  kBLAKE2b_512,
};
inline constexpr size_t kIdCount = 3;

using Constructor = std::unique_ptr<Hash> (*)();

// "BLAKE2b-256", ...; "unknown" for a value outside the list.
std::string_view Name(Id id);

// Enters the constructor of id, replacing an earlier one.
// REQUIRES: start-up (single-threaded), id one of the listed identifiers.
void Register(Id id, Constructor ctor);

// A fresh computation of id. An identifier nobody registered is a broken
// start-up: Fatal with "crypto: requested hash function <name> is unavailable".
std::unique_ptr<Hash> New(Id id);

}  // namespace state::crypto::hashes
