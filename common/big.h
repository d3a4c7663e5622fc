// Shared integer constants read as operands and limits (EVM, world state,
// signature checks).
//
// Built on first use of the program's static initialisation and never
// written or destroyed, so threads may read them up to process exit. Callers
// never modify them (they are const) and copy them when they need a value to
// change.
#pragma once

#include "common/math/bigint.h"

namespace state::common {

inline const math::BigInt& Big0 = *new math::BigInt(0);
inline const math::BigInt& Big1 = *new math::BigInt(1);
inline const math::BigInt& Big32 = *new math::BigInt(32);
inline const math::BigInt& Big256 = *new math::BigInt(256);
inline const math::BigInt& Big257 = *new math::BigInt(257);

}  // namespace state::common
