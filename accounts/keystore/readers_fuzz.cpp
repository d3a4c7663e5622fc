// The three readers of outside key material: encrypted key files, plain key
// texts and presale wallets. Input: one byte picking the reader, one byte n,
// n bytes of password, then the document. The derivation caps are lowered so
// that every input stays cheap; a reader must return an error or a key whose
// address is that of its scalar, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accounts/keystore/passphrase.h"
#include "accounts/keystore/presale.h"
#include "crypto/crypto.h"

using namespace state::accounts::keystore;

namespace {

void Check(const KeyPtr& key) {
  if (key && key->Address != state::crypto::PubkeyToAddress(key->PrivateKey.Public)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  state::crypto::Init();
  Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t which = data[0] % 3;
  const size_t n = data[1] < size - 2 ? data[1] : size - 2;
  std::string_view password(reinterpret_cast<const char*>(data + 2), n);
  std::string_view doc(reinterpret_cast<const char*>(data + 2 + n), size - 2 - n);

  KDFLimits limits;
  limits.MaxScryptMemory = 64 * 1024;
  limits.MaxScryptP = 4;
  limits.MaxScryptWork = 1 << 10;
  limits.MaxPBKDF2Iterations = 1 << 10;

  switch (which) {
    case 0: {
      auto [key, err] = DecryptKey(doc, password, limits);
      if (!err) Check(key);
      break;
    }
    case 1: {
      Key key;
      if (!key.UnmarshalJSON(doc)) {
        Key again;
        if (again.UnmarshalJSON(key.MarshalJSON())) std::abort();
        if (again.PrivateKey.D != key.PrivateKey.D || again.Id != key.Id) std::abort();
      }
      break;
    }
    default: {
      auto [key, err] = decryptPreSaleKey(doc, password);
      Check(key);
      break;
    }
  }
  return 0;
}
