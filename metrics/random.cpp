// The process-wide random source for samples.
#include "metrics/random.h"

namespace state::metrics {

double LockedRandom::Float64() {
  std::lock_guard<std::mutex> lock(mu_);
  for (;;) {
    // 53 random bits give every double of the form k * 2^-53 in [0, 1).
    double u = static_cast<double>(gen_() >> 11) * 0x1p-53;
    if (u != 0) return u;
  }
}

RandomSource& DefaultRandom() {
  static RandomSource* source = [] {
    std::random_device rd;
    uint64_t seed = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    return new LockedRandom(seed);
  }();
  return *source;
}

}  // namespace state::metrics
