// The proof-of-work target of a difficulty: the largest seal result (read as
// a big-endian number) that meets it.
#pragma once

#include <cstring>

#include "common/math/big.h"
#include "common/math/bigint.h"
#include "common/types.h"

namespace state::consensus::ethash {

// 2^256 / difficulty. REQUIRES: difficulty > 0.
inline common::math::BigInt target(const common::math::BigInt& difficulty) {
  return common::math::tt256().Div(difficulty);
}

// The low 32 bytes of the target, big-endian (the work package's boundary);
// zero for a difficulty that is not positive.
inline common::Hash boundary(const common::math::BigInt& difficulty) {
  common::Hash out;
  if (difficulty.Sign() <= 0) return out;
  common::math::ReadBits(target(difficulty), {out.data(), out.size()});
  return out;
}

// A seal check for many results against one difficulty without big-integer
// work per result: a byte comparison with the boundary, where a difficulty of
// 1 (target 2^256, past 32 bytes) is met by every result.
class TargetCheck {
 public:
  explicit TargetCheck(const common::math::BigInt& difficulty)
      : any_(difficulty.Cmp(common::math::BigInt(1)) <= 0), bound_(boundary(difficulty)) {}
  bool Met(const common::Hash& result) const {
    return any_ || std::memcmp(result.data(), bound_.data(), bound_.size()) <= 0;
  }

 private:
  bool any_;
  common::Hash bound_;
};

}  // namespace state::consensus::ethash
