/*
 * Prices EVM instructions before they run, in two steps. A memory function reads offsets and
 * lengths from the stack and yields the byte size the instruction reaches; the matching gas
 * function takes that as memory_size, prices the growth through memoryGasCost and adds its own
 * charges. Operands are only read, with Back(0) the top of the stack. Pricing has side effects: it
 * updates mem.lastGasCost, the refund counter and evm.callGasTemp, so a gas function should run
 * once per executed instruction, and before the instruction changes the state it is priced on.
 */
#include "core/vm/gas_table.h"

#include "common/u256/convert.h"
#include "core/vm/contract.h"
#include "core/vm/errors.h"
#include "core/vm/evm.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"
#include "params/protocol_params.h"

namespace state::core::vm {

namespace u256 = common::u256;

namespace {

// a += b; false on overflow.
bool add(uint64_t& a, uint64_t b) { return !__builtin_add_overflow(a, b, &a); }
// a * b into out; false on overflow.
bool mul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// The gas of 0 carries no meaning here, so callers test err before they use gas.
const GasResult kOverflow{0, errGasUintOverflow};

// Memory, then per-word gas on the length at stack position pos.
GasResult memoryAndWords(Memory& mem, uint64_t memory_size, const Uint256& length,
                         uint64_t per_word) {
  // This already moves mem.lastGasCost, even when the length below turns out to overflow.
  GasResult g = memoryGasCost(mem, memory_size);
  if (g.err) return g;
  const Uint64Value len = bigUint64(length);
  // The length is a 256-bit operand. Using only its low 64 bits would price a huge range as a
  // small one.
  if (len.overflow) return kOverflow;
  uint64_t words;
  if (!mul(toWordSize(len.value), per_word, words)) return kOverflow;
  if (!add(g.gas, words)) return kOverflow;
  return g;
}

// The price follows the byte length of the exponent, which lies below the base. An exponent of 256
// has 9 bits, so (9 + 7) / 8 = 2 bytes; an exponent of 0 has none and pays ExpGas alone. At most
// 32 bytes are counted, so the product stays small and needs no overflow check.
GasResult expGas(const Stack& stack, uint64_t per_byte) {
  const uint64_t bytes = (common::u256::BitLen(stack.Back(1)) + 7) / 8;
  return {bytes * per_byte + params::ExpGas, Error()};
}

// The amounts of one storage-write rule.
struct SstoreGas {
  // noop prices a write that changes nothing, init and clean the first change of a slot that was
  // zero or nonzero, and dirty a further change. clearRefund goes with clearing a nonzero
  // committed slot; the two reset refunds go with returning to a committed zero or nonzero value.
  uint64_t noop, init, clean, clearRefund, resetClearRefund, resetRefund, dirty;
};
// Initialised by position, so the order has to match the fields of SstoreGas.
constexpr SstoreGas kNetMetering{params::NetSstoreNoopGas,          params::NetSstoreInitGas,
                                 params::NetSstoreCleanGas,         params::NetSstoreClearRefund,
                                 params::NetSstoreResetClearRefund, params::NetSstoreResetRefund,
                                 params::NetSstoreDirtyGas};
constexpr SstoreGas kEIP2200{params::SstoreNoopGasEIP2200,     params::SstoreInitGasEIP2200,
                             params::SstoreCleanGasEIP2200,    params::SstoreClearRefundEIP2200,
                             params::SstoreInitRefundEIP2200,  params::SstoreCleanRefundEIP2200,
                             params::SstoreDirtyGasEIP2200};

// Net metering against the value committed by the previous transaction.
GasResult netSstore(IntraBlockState& st, const Address& self, const Hash& key,
                    const Hash& current, const Hash& value, const SstoreGas& g) {
  // An unchanged value is settled first, without looking up the committed one.
  if (current == value) return {g.noop, Error()};
  const Hash committed = st.GetCommittedState(self, key);
  const Hash zero;
  // The slot still holds its committed value, so this is its first change, or it was changed and
  // put back.
  if (committed == current) {
    if (committed == zero) return {g.init, Error()};
    if (value == zero) st.AddRefund(g.clearRefund);
    return {g.clean, Error()};
  }
  if (committed != zero) {
    // The write that brought the slot to zero earned clearRefund, and leaving zero takes it back.
    // With a committed 5, writing 0 credits it and writing 7 afterwards removes it.
    if (current == zero) {
      st.SubRefund(g.clearRefund);
    } else if (value == zero) {
      st.AddRefund(g.clearRefund);
    }
  }
  // Separate from the block above, as both can apply: for 5 -> 0 -> 5 the last write loses
  // clearRefund and gains resetRefund.
  if (committed == value) st.AddRefund(committed == zero ? g.resetClearRefund : g.resetRefund);
  return {g.dirty, Error()};
}

// Memory, then the callee's gas in callGasTemp on top of gas.
GasResult callTail(EVM& evm, Contract& contract, Stack& stack, Memory& mem, uint64_t memory_size,
                   uint64_t gas) {
  const GasResult m = memoryGasCost(mem, memory_size);
  if (m.err) return m;
  // Memory has to be in the sum before callGas runs, because the callee's share is taken from what
  // remains after it.
  if (!add(gas, m.gas)) return kOverflow;
  const GasResult c = callGas(evm.chainRules().IsEIP150, contract.Gas, gas, stack.Back(0));
  if (c.err) return c;
  evm.callGasTemp = c.gas;
  // The callee's gas is part of the price, so the caller pays for it up front. The sum is never
  // below the base cost, so a base above contract.Gas still ends in a price the contract cannot
  // pay, or in overflow.
  if (!add(gas, c.gas)) return kOverflow;
  return {gas, Error()};
}

}  // namespace

GasResult memoryGasCost(Memory& mem, uint64_t new_size) {
  if (new_size == 0) return {};
  // The largest size whose word count squared fits in 64 bits.
  if (new_size > 0x1FFFFFFFE0) return kOverflow;
  // 0x1FFFFFFFE0 bytes are 0xFFFFFFFF words; one more word would make the square 2^64.
  const uint64_t words = toWordSize(new_size);
  // Memory that is already large enough costs nothing, and lastGasCost stays as it is.
  if (words * 32 <= mem.Len()) return {};
  const uint64_t total = words * params::MemoryGas + words * words / params::QuadCoeffDiv;
  // lastGasCost has to belong to the current length. The caller resizes memory to the priced size
  // before the next pricing; otherwise a smaller request could make this difference wrap.
  const uint64_t fee = total - mem.lastGasCost;
  mem.lastGasCost = total;
  return {fee, Error()};
}

GasResult callGas(bool is_eip150, uint64_t available, uint64_t base, const Uint256& requested) {
  const Uint64Value req = bigUint64(requested);
  if (is_eip150) {
    uint64_t g = available - base;  // wraps when base is larger, as the rule has it
    // With 64000 left, 1000 stay with the caller and 63000 can be passed on.
    g -= g / 64;
    // Overflow is tested first, since req.value does not hold the whole request then. A request
    // too large for 64 bits is capped like any other.
    if (req.overflow || g < req.value) return {g, Error()};
  }
  // Without the cap, a request above the available gas is returned unchanged and makes the whole
  // price unaffordable.
  if (req.overflow) return kOverflow;
  return {req.value, Error()};
}

GasResult pureMemoryGascost(EVM&, Contract&, Stack&, Memory& mem, uint64_t memory_size) {
  return memoryGasCost(mem, memory_size);
}

// pos is 2 where the memory offset is on top, and 3 where an address comes before it.
template <size_t pos>
GasResult memoryCopierGas(EVM&, Contract&, Stack& stack, Memory& mem, uint64_t memory_size) {
  return memoryAndWords(mem, memory_size, stack.Back(pos), params::CopyGas);
}
// The template body is visible only here, so a new position needs its own instantiation or it will
// not link.
template GasResult memoryCopierGas<2>(EVM&, Contract&, Stack&, Memory&, uint64_t);
template GasResult memoryCopierGas<3>(EVM&, Contract&, Stack&, Memory&, uint64_t);

template <unsigned n>
GasResult makeGasLog(EVM&, Contract&, Stack& stack, Memory& mem, uint64_t memory_size) {
  const Uint64Value size = bigUint64(stack.Back(1));
  // Checked before memory is priced, so an oversized length leaves mem.lastGasCost untouched.
  if (size.overflow) return kOverflow;
  GasResult g = memoryGasCost(mem, memory_size);
  if (g.err) return g;
  if (!add(g.gas, params::LogGas)) return kOverflow;
  if (!add(g.gas, n * params::LogTopicGas)) return kOverflow;
  uint64_t data;
  if (!mul(size.value, params::LogDataGas, data)) return kOverflow;
  if (!add(g.gas, data)) return kOverflow;
  return g;
}
// One instantiation for each of LOG0 to LOG4.
template GasResult makeGasLog<0>(EVM&, Contract&, Stack&, Memory&, uint64_t);
template GasResult makeGasLog<1>(EVM&, Contract&, Stack&, Memory&, uint64_t);
template GasResult makeGasLog<2>(EVM&, Contract&, Stack&, Memory&, uint64_t);
template GasResult makeGasLog<3>(EVM&, Contract&, Stack&, Memory&, uint64_t);
template GasResult makeGasLog<4>(EVM&, Contract&, Stack&, Memory&, uint64_t);

GasResult gasSha3(EVM&, Contract&, Stack& stack, Memory& mem, uint64_t memory_size) {
  return memoryAndWords(mem, memory_size, stack.Back(1), params::Sha3WordGas);
}

// CREATE2 hashes the init code to derive the address, hence the hashing charge per word on top of
// memory.
GasResult gasCreate2(EVM&, Contract&, Stack& stack, Memory& mem, uint64_t memory_size) {
  return memoryAndWords(mem, memory_size, stack.Back(2), params::Sha3WordGas);
}

GasResult gasExpFrontier(EVM&, Contract&, Stack& stack, Memory&, uint64_t) {
  return expGas(stack, params::ExpByteFrontier);
}

GasResult gasExpEIP158(EVM&, Contract&, Stack& stack, Memory&, uint64_t) {
  return expGas(stack, params::ExpByteEIP158);
}

GasResult gasSStore(EVM& evm, Contract& contract, Stack& stack, Memory&, uint64_t) {
  IntraBlockState& st = evm.state();
  const Address self = contract.Address();
  const Hash key = u256::ToHash(stack.Back(0));
  const Uint256& y = stack.Back(1);
  const Hash current = st.GetState(self, key);
  const params::Rules& rules = evm.chainRules();
  // Net metering applies only with Constantinople active and Petersburg not. Rules before and
  // after that span compare just the current and the new value.
  if (rules.IsPetersburg || !rules.IsConstantinople) {
    const bool current_zero = current == Hash();
    if (current_zero && !u256::IsZero(y)) return {params::SstoreSetGas, Error()};
    if (!current_zero && u256::IsZero(y)) {
      st.AddRefund(params::SstoreRefundGas);
      return {params::SstoreClearGas, Error()};
    }
    // Covers nonzero to nonzero and zero to zero, including writes that change nothing.
    return {params::SstoreResetGas, Error()};
  }
  return netSstore(st, self, key, current, u256::ToHash(y), kNetMetering);
}

GasResult gasSStoreEIP2200(EVM& evm, Contract& contract, Stack& stack, Memory&, uint64_t) {
  // The comparison includes the limit itself: a call left with exactly the sentry amount may not
  // write. It comes before any state access.
  if (contract.Gas <= params::SstoreSentryGasEIP2200) {
    return {0, common::errors::New("not enough gas for reentrancy sentry")};
  }
  IntraBlockState& st = evm.state();
  const Address self = contract.Address();
  const Hash key = u256::ToHash(stack.Back(0));
  const Hash current = st.GetState(self, key);
  return netSstore(st, self, key, current, u256::ToHash(stack.Back(1)), kEIP2200);
}

GasResult gasCall(EVM& evm, Contract& contract, Stack& stack, Memory& mem, uint64_t memory_size) {
  const bool transfers_value = !u256::IsZero(stack.Back(2));
  const Address address = u256::ToAddress(stack.Back(1));
  uint64_t gas = 0;
  // From EIP-158 on, only a value transfer to an empty account pays for a new one. Earlier, any
  // call to a missing account does, even without value.
  if (evm.chainRules().IsEIP158) {
    if (transfers_value && evm.state().Empty(address)) gas = params::CallNewAccountGas;
  } else if (!evm.state().Exist(address)) {
    gas = params::CallNewAccountGas;
  }
  if (transfers_value) gas += params::CallValueTransferGas;
  return callTail(evm, contract, stack, mem, memory_size, gas);
}

GasResult gasCallCode(EVM& evm, Contract& contract, Stack& stack, Memory& mem,
                      uint64_t memory_size) {
  // The code runs in the caller's own account, so no account can come into being and there is no
  // charge for one.
  const uint64_t gas = u256::IsZero(stack.Back(2)) ? 0 : params::CallValueTransferGas;
  return callTail(evm, contract, stack, mem, memory_size, gas);
}

GasResult gasDelegateCall(EVM& evm, Contract& contract, Stack& stack, Memory& mem,
                          uint64_t memory_size) {
  return callTail(evm, contract, stack, mem, memory_size, 0);
}

GasResult gasStaticCall(EVM& evm, Contract& contract, Stack& stack, Memory& mem,
                        uint64_t memory_size) {
  return callTail(evm, contract, stack, mem, memory_size, 0);
}

GasResult gasSelfdestruct(EVM& evm, Contract& contract, Stack& stack, Memory&, uint64_t) {
  IntraBlockState& st = evm.state();
  const params::Rules& rules = evm.chainRules();
  const Address self = contract.Address();
  uint64_t gas = 0;
  // Before EIP-150 the instruction itself costs nothing; only the refund below applies.
  if (rules.IsEIP150) {
    gas = params::SelfdestructGasEIP150;
    const Address beneficiary = u256::ToAddress(stack.Back(0));
    if (rules.IsEIP158) {
      // With no balance to move, the beneficiary is not created and the charge is left out.
      if (st.Empty(beneficiary) && st.GetBalance(self).Sign() != 0) {
        gas += params::CreateBySelfdestructGas;
      }
    } else if (!st.Exist(beneficiary)) {
      gas += params::CreateBySelfdestructGas;
    }
  }
  // The refund is given once per account. This function does not mark the account, so that relies
  // on the instruction doing so afterwards.
  if (!st.HasSuicided(self)) st.AddRefund(params::SelfdestructRefundGas);
  return {gas, Error()};
}

namespace {
// Looks only at b for overflow; callers must have ruled it out for a.
MemSize larger(MemSize a, MemSize b) {
  if (b.overflow) return b;
  return {std::max(a.size, b.size), false};
}
}  // namespace

MemSize memorySha3(const Stack& s) { return calcMemSize64(s.Back(0), s.Back(1)); }
MemSize memoryCallDataCopy(const Stack& s) { return calcMemSize64(s.Back(0), s.Back(2)); }
MemSize memoryReturnDataCopy(const Stack& s) { return calcMemSize64(s.Back(0), s.Back(2)); }
MemSize memoryCodeCopy(const Stack& s) { return calcMemSize64(s.Back(0), s.Back(2)); }
// The address on top shifts the memory offset and the length down by one position.
MemSize memoryExtCodeCopy(const Stack& s) { return calcMemSize64(s.Back(1), s.Back(3)); }
MemSize memoryMLoad(const Stack& s) { return calcMemSize64WithUint(s.Back(0), 32); }
MemSize memoryMStore(const Stack& s) { return calcMemSize64WithUint(s.Back(0), 32); }
MemSize memoryMStore8(const Stack& s) { return calcMemSize64WithUint(s.Back(0), 1); }
// The value is on top, so offset and length start at position 1.
MemSize memoryCreate(const Stack& s) { return calcMemSize64(s.Back(1), s.Back(2)); }
MemSize memoryCreate2(const Stack& s) { return calcMemSize64(s.Back(1), s.Back(2)); }
MemSize memoryReturn(const Stack& s) { return calcMemSize64(s.Back(0), s.Back(1)); }
MemSize memoryRevert(const Stack& s) { return calcMemSize64(s.Back(0), s.Back(1)); }
MemSize memoryLog(const Stack& s) { return calcMemSize64(s.Back(0), s.Back(1)); }

MemSize memoryCall(const Stack& s) {
  // Memory grows once for both areas: a return area ending at 101 and arguments ending at 64 give
  // 101.
  const MemSize ret = calcMemSize64(s.Back(5), s.Back(6));
  if (ret.overflow) return ret;
  return larger(ret, calcMemSize64(s.Back(3), s.Back(4)));
}

// There is no value operand, so each area sits one position higher than in memoryCall.
MemSize memoryDelegateCall(const Stack& s) {
  const MemSize ret = calcMemSize64(s.Back(4), s.Back(5));
  if (ret.overflow) return ret;
  return larger(ret, calcMemSize64(s.Back(2), s.Back(3)));
}

MemSize memoryStaticCall(const Stack& s) { return memoryDelegateCall(s); }

}  // namespace state::core::vm
