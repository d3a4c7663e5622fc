// Test support for the precompiled contracts: start-up of the packages they
// use, and a call that charges the price first, as the machine's frame
// dispatch does.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/error.h"
#include "core/vm/contracts.h"
#include "core/vm/init.h"
#include "crypto/blake2b/blake2b.h"
#include "crypto/bn256/constants.h"
#include "crypto/crypto.h"
#include "crypto/secp256k1/secp256k1.h"

namespace state::core::vm {

inline void InitForTest() {
  crypto::secp256k1::Init();
  crypto::Init();
  crypto::blake2b::Init();
  crypto::bn256::Init();
  Init();
}

// Stands for the machine's out-of-gas error, which this library does not own.
inline constexpr FixedError errTestOutOfGas{"out of gas"};

struct CallResult {
  std::vector<uint8_t> output;
  Error err;
  uint64_t gasLeft;
};

// Charges RequiredGas, then runs; too little gas leaves it untouched.
inline CallResult Call(const PrecompiledContract& p, std::span<const uint8_t> input, uint64_t gas) {
  const uint64_t price = p.RequiredGas(input);
  if (gas < price) return {{}, errTestOutOfGas, gas};
  PrecompiledOutput out = p.Run(input);
  return {std::move(out.output), out.err, gas - price};
}

}  // namespace state::core::vm
