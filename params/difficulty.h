// Proof-of-work difficulty parameters, built on first use and never destroyed.
#pragma once

#include "common/math/bigint.h"

namespace state::params {

const common::math::BigInt& DifficultyBoundDivisor();  // 2048
const common::math::BigInt& GenesisDifficulty();       // 131072
const common::math::BigInt& MinimumDifficulty();       // 131072
const common::math::BigInt& DurationLimit();           // 13

}  // namespace state::params
