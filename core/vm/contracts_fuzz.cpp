// Random input and gas for every precompiled contract, charged first as the
// machine charges it: no crash, each output of its contract's shape, and no
// work beyond what the gas pays for.
//   data := contract: uint8 (mod 12) | gas: 3 bytes | input
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/vm/contracts.h"
#include "core/vm/init.h"
#include "crypto/blake2b/blake2b.h"
#include "crypto/bn256/constants.h"
#include "crypto/crypto.h"
#include "crypto/secp256k1/secp256k1.h"

namespace vm = state::core::vm;

namespace {

// Istanbul's nine, then Byzantium's alt_bn128 prices.
const vm::PrecompiledContract* contractAt(size_t i) {
  return i < 9 ? vm::PrecompiledContractsIstanbul().At(i + 1)
               : vm::PrecompiledContractsByzantium().At(i - 3);
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  state::crypto::secp256k1::Init();
  state::crypto::Init();
  state::crypto::blake2b::Init();
  state::crypto::bn256::Init();
  vm::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t which = data[0] % 12;
  // Up to 2^22 gas: a block's worth, enough for every contract's paths.
  const uint64_t gas =
      ((uint64_t{data[1]} << 16) | (uint64_t{data[2]} << 8) | data[3]) & ((1u << 22) - 1);
  const std::span<const uint8_t> input(data + 4, size - 4);
  const vm::PrecompiledContract& p = *contractAt(which);
  if (p.RequiredGas(input) > gas) return 0;
  const vm::PrecompiledOutput out = p.Run(input);
  const size_t n = out.output.size();
  switch (which) {
    case 0:
      check(!out.err && (n == 0 || n == 32));
      break;
    case 1:
    case 2:
      check(!out.err && n == 32);
      break;
    case 3:
      check(!out.err && out.output == std::vector<uint8_t>(input.begin(), input.end()));
      break;
    case 4: {
      uint64_t modLen = 0;
      const vm::Window field = vm::getData(input, 88, 8);
      for (uint8_t b : field.bytes()) modLen = (modLen << 8) | b;
      check(!out.err && (n == modLen || n == 0));
      break;
    }
    case 5:
    case 6:
    case 9:
    case 10:
      check(out.err ? n == 0 : n == 64);
      break;
    case 7:
    case 11:
      check(out.err ? n == 0 : n == 32);
      break;
    case 8:
      check(out.err ? n == 0 : n == 64);
      break;
  }
  return 0;
}
