// The RLP coder's hooks for Account: the hashing encoding is its RLP form.
#include "common/pool/chunks.h"
#include "core/types/accounts/account.h"
#include "rlp/io.h"
#include "rlp/stream.h"

namespace state::core::types::accounts {

Error Account::EncodeRLP(rlp::Writer& w) const {
  common::pool::PooledBuffer buf(EncodingLengthForHashing());
  EncodeForHashing(buf->bytes());
  return w.Write(buf->bytes()).second;
}

Error Account::DecodeRLP(rlp::Stream& s) {
  auto [raw, err] = s.Raw();
  if (err) return err;
  return DecodeForHashing(raw);
}

}  // namespace state::core::types::accounts
