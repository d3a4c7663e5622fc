// Fuzz target: DecodeForHashing on arbitrary bytes; a decoded record
// re-encodes and decodes to an equal one.
#include <cstdlib>
#include <vector>

#include "core/types/accounts/account.h"

using namespace state::core::types::accounts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Account a = NewAccount();
  if (a.DecodeForHashing({data, size})) return 0;
  std::vector<uint8_t> enc(a.EncodingLengthForHashing());
  a.EncodeForHashing(enc);
  Account b = NewAccount();
  if (b.DecodeForHashing(enc)) abort();
  if (!a.Equals(b)) abort();
  std::vector<uint8_t> again(b.EncodingLengthForHashing());
  b.EncodeForHashing(again);
  if (again != enc) abort();
  return 0;
}
