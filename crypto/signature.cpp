// Signing with key records and the signature value checks.
#include "crypto/signature.h"

#include <string.h>

#include "common/big.h"
#include "common/math/big.h"
#include "crypto/crypto.h"

namespace state::crypto {

void zeroBytes(std::span<uint8_t> b) {
  // An empty span may hold a null pointer, so it is skipped.
  if (!b.empty()) explicit_bzero(b.data(), b.size());
}

std::pair<std::vector<uint8_t>, Error> Sign(std::span<const uint8_t> hash, const PrivateKey& key) {
  if (hash.size() != DigestLength) {
    return {{},
            common::errors::Errorf("hash is required to be exactly {} bytes ({})", DigestLength,
                                   hash.size())};
  }
  // Padding to 32 bytes keeps a short secret such as 5 at the length the signer demands.
  std::vector<uint8_t> seckey = common::math::PaddedBigBytes(key.D, 256 / 8);
  auto out = secp256k1::Sign(hash, seckey);
  // The result is held in out first, so the wipe happens whether signing succeeded or failed.
  zeroBytes(seckey);
  return out;
}

bool ValidateSignatureValues(uint8_t v, const BigInt& r, const BigInt& s, bool homestead) {
  // Comparing with one refuses zero and negative values together.
  if (r < common::Big1 || s < common::Big1) return false;
  if (homestead && s > secp256k1halfN()) return false;
  return r < secp256k1N() && s < secp256k1N() && (v == 0 || v == 1);
}

}  // namespace state::crypto
