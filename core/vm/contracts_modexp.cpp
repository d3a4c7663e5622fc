// Address 5: modular exponentiation of numbers of any size, priced by the
// operand sizes and the exponent's leading bits.
#include <gmp.h>

#include <algorithm>
#include <limits>

#include "core/vm/contracts.h"
#include "params/protocol_params.h"

namespace state::core::vm {

namespace {

// The low 64 bits of a 32-byte big-endian length field at offset.
uint64_t lengthLow64(std::span<const uint8_t> input, uint64_t offset) {
  const Window w = getData(input, offset, 32);
  uint64_t v = 0;
  for (size_t i = 24; i < 32; ++i) v = (v << 8) | w.bytes()[i];
  return v;
}

BigInt lengthField(std::span<const uint8_t> input, uint64_t offset) {
  return BigInt::FromBytes(getData(input, offset, 32).bytes());
}

std::span<const uint8_t> rest(std::span<const uint8_t> input) {
  return input.size() > 96 ? input.subspan(96) : std::span<const uint8_t>();
}

}  // namespace

// Never destroyed: any thread may price a call until the process exits.
#define STATE_VM_BIG_CONSTANT(name, value)            \
  const BigInt& name() {                              \
    static const BigInt* const v = new BigInt(value); \
    return *v;                                        \
  }
STATE_VM_BIG_CONSTANT(big1, 1)
STATE_VM_BIG_CONSTANT(big4, 4)
STATE_VM_BIG_CONSTANT(big8, 8)
STATE_VM_BIG_CONSTANT(big16, 16)
STATE_VM_BIG_CONSTANT(big32, 32)
STATE_VM_BIG_CONSTANT(big64, 64)
STATE_VM_BIG_CONSTANT(big96, 96)
STATE_VM_BIG_CONSTANT(big480, 480)
STATE_VM_BIG_CONSTANT(big1024, 1024)
STATE_VM_BIG_CONSTANT(big3072, 3072)
STATE_VM_BIG_CONSTANT(big199680, 199680)
#undef STATE_VM_BIG_CONSTANT

// All arithmetic on BigInt, so claimed lengths of any size price without
// overflow; nothing read or allocated depends on their size (at most 32
// exponent bytes are read).
uint64_t bigModExp::RequiredGas(std::span<const uint8_t> input) const {
  const BigInt baseLen = lengthField(input, 0);
  const BigInt expLen = lengthField(input, 32);
  const BigInt modLen = lengthField(input, 64);
  const std::span<const uint8_t> tail = rest(input);

  BigInt expHead;
  if (BigInt(static_cast<unsigned long>(tail.size())) > baseLen) {
    // baseLen is below the length of the rest here, so it fits 64 bits.
    const uint64_t size = expLen > big32() ? 32 : expLen.Uint64();
    expHead = BigInt::FromBytes(getData(tail, baseLen.Uint64(), size).bytes());
  }
  const size_t msb = expHead.IsZero() ? 0 : expHead.BitLen() - 1;

  BigInt adjExpLen;
  if (expLen > big32()) adjExpLen = (expLen - big32()) * big8();
  adjExpLen += BigInt(static_cast<unsigned long>(msb));

  const BigInt& x = modLen > baseLen ? modLen : baseLen;
  BigInt complexity = x * x;
  if (x > big1024()) {
    complexity = complexity.Div(big16()) + big480() * x - big199680();
  } else if (x > big64()) {
    complexity = complexity.Div(big4()) + big96() * x - big3072();
  }
  const BigInt& factor = adjExpLen > big1() ? adjExpLen : big1();
  const BigInt gas = (complexity * factor).Div(BigInt(params::ModExpQuadCoeffDiv));
  if (!gas.IsUint64()) return std::numeric_limits<uint64_t>::max();
  return gas.Uint64();
}

PrecompiledOutput bigModExp::Run(std::span<const uint8_t> input) const {
  const uint64_t baseLen = lengthLow64(input, 0);
  const uint64_t expLen = lengthLow64(input, 32);
  const uint64_t modLen = lengthLow64(input, 64);
  if (baseLen == 0 && modLen == 0) return {};
  const std::span<const uint8_t> tail = rest(input);
  uint64_t modStart;
  if (__builtin_add_overflow(baseLen, expLen, &modStart)) {
    modStart = std::numeric_limits<uint64_t>::max();
  }
  // The modulus first: a zero modulus answers without reading the exponent.
  const BigInt mod = BigInt::FromBytes(getData(tail, modStart, modLen).bytes());
  PrecompiledOutput out;
  out.output.assign(modLen, 0);
  if (mod.IsZero()) return out;
  const BigInt base = BigInt::FromBytes(getData(tail, 0, baseLen).bytes());
  const BigInt exp = BigInt::FromBytes(getData(tail, baseLen, expLen).bytes());
  BigInt result;
  mpz_powm(result.mpz().get_mpz_t(), base.mpz().get_mpz_t(), exp.mpz().get_mpz_t(),
           mod.mpz().get_mpz_t());
  // The result is below the modulus, so it fits modLen bytes.
  result.FillBytes(out.output);
  return out;
}

}  // namespace state::core::vm
