// The word instructions as operations on the top of the stack, shared by
// their table bodies and the fast loop, so both compute with one definition.
//
// sp points one past the top item (a is sp[-1], b is sp[-2], c is sp[-3]);
// each function writes its result into the lowest slot it consumes and
// returns the new sp. The caller has checked the stack depth.
//
// Results computed limb by limb are written with put: two 16-byte stores.
// Copies of stack items (DUP, SWAP, operands) move 16 bytes at a time, and a
// load forwards from one store that covers it but not from several smaller
// ones, so a word written as four 8-byte limbs would stall the next copy.
#pragma once

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "common/u256/arithmetic.h"
#include "common/u256/bitwise.h"
#include "common/u256/division.h"
#include "common/u256/uint256.h"

namespace state::core::vm::words {

using common::u256::Uint256;
namespace u256 = common::u256;

// d := the word of limbs l0 (least significant) ... l3.
inline void put(Uint256& d, uint64_t l0, uint64_t l1, uint64_t l2, uint64_t l3) {
#if defined(__x86_64__)
  auto* p = reinterpret_cast<__m128i*>(d.data());
  auto v = [](uint64_t x) { return _mm_cvtsi64_si128(static_cast<long long>(x)); };
  _mm_storeu_si128(p, _mm_unpacklo_epi64(v(l0), v(l1)));
  _mm_storeu_si128(p + 1, _mm_unpacklo_epi64(v(l2), v(l3)));
#else
  d = Uint256(l0, l1, l2, l3);
#endif
}
inline void put(Uint256& d, const Uint256& v) { put(d, v[0], v[1], v[2], v[3]); }
inline void put(Uint256& d, uint64_t v) {
#if defined(__x86_64__)
  auto* p = reinterpret_cast<__m128i*>(d.data());
  _mm_storeu_si128(p, _mm_cvtsi64_si128(static_cast<long long>(v)));
  _mm_storeu_si128(p + 1, _mm_setzero_si128());
#else
  d = Uint256(v);
#endif
}

// b := f(a, b).
#define STATE_VM_WORD2(name, expr)                   \
  inline Uint256* name(Uint256* sp) {                \
    [[maybe_unused]] const Uint256& a = sp[-1];      \
    Uint256& b = sp[-2];                             \
    put(b, expr);                                    \
    return sp - 1;                                   \
  }

STATE_VM_WORD2(add, u256::Add(a, b))
STATE_VM_WORD2(sub, u256::Sub(a, b))
STATE_VM_WORD2(mul, u256::Mul(a, b))
STATE_VM_WORD2(div, u256::Div(a, b))
STATE_VM_WORD2(sdiv, u256::SDiv(a, b))
STATE_VM_WORD2(mod, u256::Mod(a, b))
STATE_VM_WORD2(smod, u256::SMod(a, b))
// The word order decides at the first limb that differs, most often the top
// one, without a chain through all four.
STATE_VM_WORD2(lt, uint64_t{a < b})
STATE_VM_WORD2(gt, uint64_t{a > b})
STATE_VM_WORD2(slt, uint64_t{u256::Slt(a, b)})
STATE_VM_WORD2(sgt, uint64_t{u256::Sgt(a, b)})
STATE_VM_WORD2(eq, uint64_t{a == b})
STATE_VM_WORD2(byte, u256::Byte(a, b))
// An index of 31 or more leaves b as it is.
STATE_VM_WORD2(signExtend, u256::SignExtend(a, b))

#undef STATE_VM_WORD2

// The bitwise operations work 16 bytes at a time as they are.
inline Uint256* bitAnd(Uint256* sp) {
  sp[-2] = u256::And(sp[-1], sp[-2]);
  return sp - 1;
}
inline Uint256* bitOr(Uint256* sp) {
  sp[-2] = u256::Or(sp[-1], sp[-2]);
  return sp - 1;
}
inline Uint256* bitXor(Uint256* sp) {
  sp[-2] = u256::Xor(sp[-1], sp[-2]);
  return sp - 1;
}

// Shifts of 256 or more, the common case of random operands, write their
// constant result at once.
inline bool wholeShift(const Uint256& shift) {
  return (shift[1] | shift[2] | shift[3]) != 0 || shift[0] >= 256;
}
// SHL and SHR: 0 for a whole shift.
template <Uint256 (*f)(const Uint256&, const Uint256&)>
inline Uint256* logicalShift(Uint256* sp) {
  if (wholeShift(sp[-1])) {
    put(sp[-2], 0);
  } else {
    put(sp[-2], f(sp[-1], sp[-2]));
  }
  return sp - 1;
}
inline Uint256* shl(Uint256* sp) { return logicalShift<u256::Shl>(sp); }
inline Uint256* shr(Uint256* sp) { return logicalShift<u256::Shr>(sp); }
inline Uint256* sar(Uint256* sp) {
  if (wholeShift(sp[-1])) {
    const uint64_t fill = u256::IsNegative(sp[-2]) ? ~uint64_t{0} : 0;
    put(sp[-2], fill, fill, fill, fill);
  } else {
    put(sp[-2], u256::Sar(sp[-1], sp[-2]));
  }
  return sp - 1;
}

// The three short cases first: exponent 0, base 0, exponent 1.
inline Uint256* exp(Uint256* sp) {
  const Uint256& a = sp[-1];
  Uint256& b = sp[-2];
  if (u256::IsZero(b)) {
    put(b, 1);
  } else if (u256::IsZero(a) || b == Uint256(1)) {
    b = a;
  } else {
    put(b, u256::Exp(a, b));
  }
  return sp - 1;
}

// c := f(a, b, c).
inline Uint256* addMod(Uint256* sp) {
  put(sp[-3], u256::AddMod(sp[-1], sp[-2], sp[-3]));
  return sp - 2;
}
inline Uint256* mulMod(Uint256* sp) {
  put(sp[-3], u256::MulMod(sp[-1], sp[-2], sp[-3]));
  return sp - 2;
}

// a := f(a).
inline Uint256* isZero(Uint256* sp) {
  put(sp[-1], uint64_t{u256::IsZero(sp[-1])});
  return sp;
}
inline Uint256* bitNot(Uint256* sp) {
  sp[-1] = u256::Not(sp[-1]);
  return sp;
}

}  // namespace state::core::vm::words
