/*
 * Writes a transaction's fields as one RLP list; integers of up to four limbs go through a stack
 * buffer, and other ones through the general coder.
 */
#include "core/types/tx_encoding.h"

#include <gmp.h>

#include <cstring>

namespace state::core::types {

namespace {

// A non-negative integer as a minimal big-endian string.
Error writeBig(rlp::EncBuffer& b, const BigInt& v) {
  mpz_srcptr z = v.mpz().get_mpz_t();
  const int sign = mpz_sgn(z);
  if (sign == 0) {
    b.WriteByte(0x80);
    return Error();
  }
  const size_t limbs = mpz_size(z);
  // buf has room for four limbs only.
  if (sign < 0 || limbs > 4) return rlp::Encode(b, v);
  static_assert(sizeof(mp_limb_t) == 8);
  const mp_limb_t* d = mpz_limbs_read(z);
  uint8_t buf[32];
  for (size_t i = 0; i < limbs; ++i) {
    uint64_t be = __builtin_bswap64(d[i]);
    std::memcpy(buf + 32 - 8 * (i + 1), &be, 8);
  }
  // The top limb is not zero, so its leading zero bytes are the only ones.
  const size_t skip = 32 - 8 * limbs + static_cast<size_t>(__builtin_clzll(d[limbs - 1]) / 8);
  // For v = 1024 the one limb has 53 leading zero bits, so skip = 32 - 8 + 6 = 30 and the bytes 04
  // 00 are written.
  b.EncodeString(std::span<const uint8_t>(buf + skip, 32 - skip));
  return Error();
}

}  // namespace

Error writeTxList(rlp::EncBuffer& b, const txdata& d, txForm form, const BigInt* chainId) {
  size_t lh = b.List();
  b.WriteUint(d.AccountNonce);
  Error err = writeBig(b, d.Price);
  b.WriteUint(d.GasLimit);
  if (d.Recipient) {
    b.EncodeString(d.Recipient->View());
  } else {
    b.WriteByte(0x80);
  }
  if (!err) err = writeBig(b, d.Amount);
  b.EncodeString(d.Payload);
  if (form == txForm::kFull) {
    if (!err) err = writeBig(b, d.V);
    if (!err) err = writeBig(b, d.R);
    if (!err) err = writeBig(b, d.S);
  } else if (chainId != nullptr) {
    if (!err) err = writeBig(b, *chainId);
    b.WriteUint(0);
    b.WriteUint(0);
  }
  // The list is closed after an error too, but its content is then incomplete, since the integers
  // after the failed one are skipped.
  b.ListEnd(lh);
  return err;
}

}  // namespace state::core::types
