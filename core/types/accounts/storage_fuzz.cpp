// Fuzz target: DecodeForStorage on arbitrary bytes; a decoded record
// re-encodes and decodes to an equal one.
#include <cstdlib>
#include <vector>

#include "core/types/accounts/account.h"

using namespace state::core::types::accounts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Account a = NewAccount();
  if (a.DecodeForStorage({data, size})) return 0;
  std::vector<uint8_t> enc(a.EncodingLengthForStorage());
  a.EncodeForStorage(enc);
  Account b = NewAccount();
  if (b.DecodeForStorage(enc)) abort();
  // An all-zero hash is stored like the empty one and comes back as it.
  if (a.IsEmptyRoot()) a.Root = emptyRoot;
  if (a.IsEmptyCodeHash()) a.CodeHash = emptyCodeHash;
  if (!a.Equals(b)) abort();
  return 0;
}
