// The decomposition of G1 scalars: k becomes (k1, k2) with
// k = k1 + k2*lambda (mod n), both positive and at most 129 bits for every
// k below 2^256, where lambda is the scalar by which (x, y) -> (beta*x, y)
// acts on G1. Babai rounding against a reduced basis of the lattice of
// vectors (w0, w1) with w0 + w1*lambda = 0 (mod n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/math/bigint.h"

namespace state::crypto::bn256 {

using common::math::BigInt;

struct lattice {
  std::vector<std::vector<BigInt>> vectors;  // the basis
  std::vector<BigInt> inverse;               // one entry per basis vector
  BigInt det;

  // The parts of k. REQUIRES: k >= 0.
  std::vector<BigInt> decompose(const BigInt& k) const;

  // Digits of the parts, least significant first: digit i holds bit i of
  // part j at bit j (0 to 3 for two parts), as many as the longest part has
  // bits.
  std::vector<uint8_t> Multi(const BigInt& k) const;

  // Calls add(i, j) for every basis index i (ascending) and every mask j
  // (ascending, below 2^dimension) whose bit i is set, so that add can build
  // the table of sums of basis points.
  template <class Add>
  void Precompute(Add&& add) const {
    size_t total = size_t{1} << vectors.size();
    for (size_t i = 0; i < vectors.size(); ++i) {
      for (size_t j = 0; j < total; ++j) {
        if ((j >> i) & 1) add(i, j);
      }
    }
  }
};

// floor(n/2); the rounding threshold of round.
const BigInt& half();

// The lattice for G1.
const lattice& curveLattice();

// num becomes floor(num/denom), plus one when the remainder exceeds half().
void round(BigInt& num, const BigInt& denom);

}  // namespace state::crypto::bn256
