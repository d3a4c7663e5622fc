// The system random source and the fatal read for encryption.
#include "accounts/keystore/random_source.h"

#include <string>

#include "common/errors/panic.h"
#include "common/random.h"

namespace state::accounts::keystore {

const RandomSource& SystemRandom() {
  static const RandomSource* source = new RandomSource(common::ReadRandom);
  return *source;
}

void MustReadRandom(const RandomSource& random, std::span<uint8_t> out) {
  if (Error err = random(out)) {
    common::errors::Fatal("reading from the system's cryptographic random source failed: " +
                          err.Message());
  }
}

}  // namespace state::accounts::keystore
