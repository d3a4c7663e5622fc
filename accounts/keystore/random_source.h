// Where the key store's random bytes come from: salts, IVs, UUIDs and new
// keys. Production uses the system's cryptographic source; tests hand in a
// scripted source so that written files can be compared byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "common/errors/error.h"

namespace state::accounts::keystore {

using common::errors::Error;

// Fills its argument completely or returns an error. May be called from any
// thread the caller calls from; the system source is thread-safe.
using RandomSource = std::function<Error(std::span<uint8_t>)>;

// common::ReadRandom.
const RandomSource& SystemRandom();

// Fills out from random, or stops the process saying that the read of the
// system's cryptographic random source failed and why: encryption cannot go
// on without fresh salts and IVs.
void MustReadRandom(const RandomSource& random, std::span<uint8_t> out);

}  // namespace state::accounts::keystore
