// The smart-card driver's digest, made once at start-up.
#include "accounts/scwallet/scwallet.h"

#include <openssl/sha.h>

namespace state::accounts::scwallet {

const std::array<uint8_t, 32>& DerivationSignatureHash() {
  static const std::array<uint8_t, 32>* hash = [] {
    auto* h = new std::array<uint8_t, 32>();
    const uint8_t zero[32] = {};
    SHA256(zero, sizeof zero, h->data());
    return h;
  }();
  return *hash;
}

void Init() { DerivationSignatureHash(); }

}  // namespace state::accounts::scwallet
