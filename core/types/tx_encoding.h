// The RLP lists a transaction's content is written as: its own form (nine
// fields) and the two signing forms (six fields, or six with chain id, 0, 0).
// Internal to core/types.
//
// They write straight into the coder's buffer, and integers of up to 256
// bits go from their limbs to bytes on the stack: every transaction hash and
// every recovery passes here.
#pragma once

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "core/types/transaction.h"
#include "rlp/rlp.h"

namespace state::core::types {

enum class txForm {
  kFull,    // [nonce, price, gas, to, value, input, v, r, s]
  kSigned,  // [nonce, price, gas, to, value, input], followed by chain id, 0, 0 when one is given
};

// Appends the list; fails (with the coder's error) only for a negative integer.
Error writeTxList(rlp::EncBuffer& b, const txdata& d, txForm form, const BigInt* chainId);

// Writes the list through any writer (the coder's buffer appends in place).
class txList {
 public:
  txList(const txdata& d, txForm form, const BigInt* chainId = nullptr)
      : d_(d), form_(form), chainId_(chainId) {}

  Error EncodeRLP(rlp::Writer& w) const {
    if (rlp::EncBuffer* b = w.AsEncBuffer()) return writeTxList(*b, d_, form_, chainId_);
    return rlp::Encode(w, *this);
  }

 private:
  const txdata& d_;
  txForm form_;
  const BigInt* chainId_;
};

}  // namespace state::core::types
