// The uniform random source that decides which values a sample keeps.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace state::metrics {

// Uniform doubles in the open interval (0, 1): never 0, so a priority
// divided by a draw stays finite.
// Thread-safety: implementations are safe for concurrent use.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual double Float64() = 0;
};

// A 64-bit Mersenne Twister behind a mutex.
class LockedRandom final : public RandomSource {
 public:
  explicit LockedRandom(uint64_t seed) : gen_(seed) {}
  double Float64() override;

 private:
  std::mutex mu_;
  std::mt19937_64 gen_;
};

// The process-wide source, seeded from the system's entropy; never destroyed.
RandomSource& DefaultRandom();

}  // namespace state::metrics
