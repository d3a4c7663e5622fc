// ECIES parameter sets and constants.
#include "crypto/ecies/params.h"

#include <openssl/obj_mac.h>

#include <map>
#include <string>

#include "crypto/keys.h"

namespace state::crypto::ecies {

using common::math::BigInt;

// ECB here is the bare block function, with no chaining and no IV; BlockSize in the sets below
// matches its 16-byte block.
const EVP_CIPHER* NewAESCipher(size_t key_len) {
  switch (key_len) {
    case 16:
      return EVP_aes_128_ecb();
    case 24:
      return EVP_aes_192_ecb();
    case 32:
      return EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

// Hash and hashAlgo must name the same digest, and KeyLen must be a length that NewAESCipher
// accepts.
const ECIESParams ECIES_AES128_SHA256{EVP_sha256, NID_sha256, NewAESCipher, 16, 16};
const ECIESParams ECIES_AES256_SHA384{EVP_sha384, NID_sha384, NewAESCipher, 16, 32};
const ECIESParams ECIES_AES256_SHA512{EVP_sha512, NID_sha512, NewAESCipher, 16, 32};

const BigInt& big2To32() {
  // Never freed, so it stays valid while other statics are being destroyed.
  static const BigInt* const v = new BigInt(BigInt(1).Lsh(32));
  return *v;
}

const BigInt& big2To32M1() {
  static const BigInt* const v = new BigInt(big2To32() - 1);
  return *v;
}

const secp256k1::Curve& DefaultCurve() { return S256(); }

namespace {

const std::map<std::string, const ECIESParams*>& NamedCurveParams() {
  // The map stores addresses only, so it can be built before the sets themselves are initialised.
  static const auto* const m = new std::map<std::string, const ECIESParams*>{
      {"P-256", &ECIES_AES128_SHA256},
      {"P-384", &ECIES_AES256_SHA384},
      {"P-521", &ECIES_AES256_SHA512},
  };
  return *m;
}

}  // namespace

const ECIESParams* paramsFromCurve(const secp256k1::Curve& curve) {
  // Compared by address, not by name: another object for the same curve would go through the name
  // lookup.
  if (&curve == &DefaultCurve()) return &ECIES_AES128_SHA256;
  auto it = NamedCurveParams().find(curve.Params().Name);
  return it == NamedCurveParams().end() ? nullptr : it->second;
}

void Init() {
  // This also makes big2To32, from which it is computed.
  big2To32M1();
  DefaultCurve();
  NamedCurveParams();
}

}  // namespace state::crypto::ecies
