// Addresses 6 to 8: alt_bn128 point addition, scalar multiplication and the
// pairing check, each priced before and from Istanbul.
#include <vector>

#include "core/vm/contracts.h"
#include "params/protocol_params.h"

namespace state::core::vm {

using crypto::bn256::G1;
using crypto::bn256::G2;

namespace {

constexpr size_t kPairSize = 192;  // a G1 point (64 bytes), then a G2 point (128)

PrecompiledOutput marshaled(G1& p) {
  const std::array<uint8_t, 64> m = p.Marshal();
  return {{m.begin(), m.end()}, Error()};
}

uint64_t pairs(std::span<const uint8_t> input) {
  return static_cast<uint64_t>(input.size()) / kPairSize;
}

}  // namespace

std::pair<G1, Error> newCurvePoint(std::span<const uint8_t> blob) {
  std::pair<G1, Error> r;
  r.second = r.first.Unmarshal(blob).second;
  return r;
}

std::pair<G2, Error> newTwistPoint(std::span<const uint8_t> blob) {
  std::pair<G2, Error> r;
  r.second = r.first.Unmarshal(blob).second;
  return r;
}

PrecompiledOutput runBn256Add(std::span<const uint8_t> input) {
  auto [a, errA] = newCurvePoint(getData(input, 0, 64).bytes());
  if (errA) return {{}, errA};
  auto [b, errB] = newCurvePoint(getData(input, 64, 64).bytes());
  if (errB) return {{}, errB};
  G1 sum;
  sum.Add(a, b);
  return marshaled(sum);
}

PrecompiledOutput runBn256ScalarMul(std::span<const uint8_t> input) {
  auto [p, err] = newCurvePoint(getData(input, 0, 64).bytes());
  if (err) return {{}, err};
  // Any 256-bit scalar, not reduced by the group order first.
  const BigInt k = BigInt::FromBytes(getData(input, 64, 32).bytes());
  G1 product;
  product.ScalarMult(p, k);
  return marshaled(product);
}

PrecompiledOutput runBn256Pairing(std::span<const uint8_t> input) {
  if (input.size() % kPairSize != 0) return {{}, errBadPairingInput};
  const size_t n = input.size() / kPairSize;
  std::vector<G1> a(n);
  std::vector<G2> b(n);
  for (size_t i = 0; i < n; ++i) {
    const std::span<const uint8_t> pair = input.subspan(i * kPairSize, kPairSize);
    // Both points decode before a pair with a zero G1 point is skipped.
    if (Error err = a[i].Unmarshal(pair.first(64)).second) return {{}, err};
    if (Error err = b[i].Unmarshal(pair.subspan(64)).second) return {{}, err};
  }
  const std::array<uint8_t, 32>& answer =
      crypto::bn256::PairingCheck(a, b) ? true32Byte : false32Byte;
  return {{answer.begin(), answer.end()}, Error()};
}

uint64_t bn256AddByzantium::RequiredGas(std::span<const uint8_t>) const {
  return params::Bn256AddGasByzantium;
}
PrecompiledOutput bn256AddByzantium::Run(std::span<const uint8_t> input) const {
  return runBn256Add(input);
}

uint64_t bn256AddIstanbul::RequiredGas(std::span<const uint8_t>) const {
  return params::Bn256AddGasIstanbul;
}
PrecompiledOutput bn256AddIstanbul::Run(std::span<const uint8_t> input) const {
  return runBn256Add(input);
}

uint64_t bn256ScalarMulByzantium::RequiredGas(std::span<const uint8_t>) const {
  return params::Bn256ScalarMulGasByzantium;
}
PrecompiledOutput bn256ScalarMulByzantium::Run(std::span<const uint8_t> input) const {
  return runBn256ScalarMul(input);
}

uint64_t bn256ScalarMulIstanbul::RequiredGas(std::span<const uint8_t>) const {
  return params::Bn256ScalarMulGasIstanbul;
}
PrecompiledOutput bn256ScalarMulIstanbul::Run(std::span<const uint8_t> input) const {
  return runBn256ScalarMul(input);
}

// Priced by whole pairs from the length alone: a length that is no multiple
// of the pair size still pays before it fails.
uint64_t bn256PairingByzantium::RequiredGas(std::span<const uint8_t> input) const {
  return params::Bn256PairingBaseGasByzantium +
         params::Bn256PairingPerPointGasByzantium * pairs(input);
}
PrecompiledOutput bn256PairingByzantium::Run(std::span<const uint8_t> input) const {
  return runBn256Pairing(input);
}

uint64_t bn256PairingIstanbul::RequiredGas(std::span<const uint8_t> input) const {
  return params::Bn256PairingBaseGasIstanbul +
         params::Bn256PairingPerPointGasIstanbul * pairs(input);
}
PrecompiledOutput bn256PairingIstanbul::Run(std::span<const uint8_t> input) const {
  return runBn256Pairing(input);
}

}  // namespace state::core::vm
