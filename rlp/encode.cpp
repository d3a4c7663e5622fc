// Writers of the non-template rows: big integers and any-value holders.
#include "rlp/encode.h"

#include <gmp.h>

namespace state::rlp::detail {

Error WriteBigInt(const BigInt& v, EncBuffer& b) {
  int sign = v.Sign();
  if (sign < 0) return ErrNegativeBigInt;
  if (sign == 0) {
    b.WriteByte(0x80);
    return Error();
  }
  const mpz_srcptr z = v.mpz().get_mpz_t();
  size_t n = (mpz_sizeinbase(z, 2) + 7) / 8;
  // Balances and words fit on the stack; longer numbers take one allocation.
  uint8_t small[64];
  std::vector<uint8_t> big;
  uint8_t* p = small;
  if (n > sizeof small) {
    big.resize(n);
    p = big.data();
  }
  size_t count = 0;
  mpz_export(p, &count, 1, 1, 1, 0, z);
  b.EncodeString(std::span<const uint8_t>(p, count));
  return Error();
}

void WriteItem(const Item& v, EncBuffer& b) {
  if (v.IsBytes()) {
    b.EncodeString(v.bytes());
    return;
  }
  size_t lh = b.List();
  if (v.IsList()) {
    for (const Item& e : v.list()) WriteItem(e, b);
  }
  b.ListEnd(lh);
}

}  // namespace state::rlp::detail
