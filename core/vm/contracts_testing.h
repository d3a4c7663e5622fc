// Test support for the precompiled contracts: start-up of the packages they
// use, and a call through the machine's charging dispatch.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/error.h"
#include "common/u256/uint256.h"
#include "core/vm/contract.h"
#include "core/vm/contracts.h"
#include "core/vm/init.h"
#include "core/vm/precompiled.h"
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

struct PrecompiledCall {
  std::vector<uint8_t> output;
  Error err;
  uint64_t gasLeft;
};

// A frame's call of p with gas, as the machine dispatches it.
inline PrecompiledCall Call(const PrecompiledContract& p, std::span<const uint8_t> input,
                            uint64_t gas) {
  AccountRef caller(common::Address{});
  Contract frame(caller, common::Address{}, common::u256::Uint256(), gas);
  PrecompiledOutput out = RunPrecompiledContract(p, input, frame);
  return {std::move(out.output), out.err, frame.Gas};
}

}  // namespace state::core::vm
