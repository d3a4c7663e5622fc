/*
 * Keeps one constructor per identifier in an array indexed by the enum's value: Register
 * overwrites a slot, and New calls whatever the slot holds. Both go through Index, so a value cast
 * from outside the list ends the process before the array is touched.
 */
#include "crypto/hashes/hashes.h"

#include <array>

#include "common/errors/panic.h"

namespace state::crypto::hashes {

namespace {

// Constant-initialised, so registration may run from any start-up code.
constinit std::array<Constructor, kIdCount> registry{};

size_t Index(Id id) {
  auto i = static_cast<size_t>(id);
  if (i >= kIdCount) common::errors::Fatalf("crypto: hash function #{} does not exist", i);
  return i;
}

}  // namespace

std::string_view Name(Id id) {
  switch (id) {
    case Id::kBLAKE2b_256:
      return "BLAKE2b-256";
    case Id::kBLAKE2b_384:
      return "BLAKE2b-384";
    case Id::kBLAKE2b_512:
      return "BLAKE2b-512";
  }
  return "unknown";
}

void Register(Id id, Constructor ctor) { registry[Index(id)] = ctor; }

std::unique_ptr<Hash> New(Id id) {
  Constructor ctor = registry[Index(id)];
  // Slots start out null, so null means that nothing was registered.
  if (ctor == nullptr) {
    common::errors::Fatalf("crypto: requested hash function {} is unavailable", Name(id));
  }
  return ctor();
}

}  // namespace state::crypto::hashes
