/*
 * Encodes an account record, directly or through a copy, into a buffer sized by
 * EncodingLengthForStorage before EncodeForStorage fills it.
 */
#include "core/state/original_account.h"

namespace state::core::state {

using types::accounts::Account;

std::vector<uint8_t> originalAccountData(const Account& original, bool omitHashes) {
  if (!original.Initialised) return {};
  auto encode = [](const Account& a) {
    std::vector<uint8_t> out(a.EncodingLengthForStorage());
    a.EncodeForStorage(out);
    return out;
  };
  if (!omitHashes) return encode(original);
  // The hashes are reset on a copy because the record belongs to the caller.
  Account copy = original.SelfCopy();
  copy.CodeHash = types::accounts::emptyCodeHash;
  copy.Root = types::accounts::emptyRoot;
  return encode(copy);
}

}  // namespace state::core::state
