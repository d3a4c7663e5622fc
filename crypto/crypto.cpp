// Addresses and the package constants.
#include "crypto/crypto.h"

#include "crypto/secp256k1/secp256k1.h"
#include "rlp/rlp.h"

namespace state::crypto {

namespace {

common::Address LastTwenty(const keccak::Digest256& d) {
  common::Address a;
  a.SetBytes(std::span<const uint8_t>(d.data() + 12, 20));
  return a;
}

// The list [sender, nonce]: the sender as a 20-byte string, the nonce as a
// minimal unsigned integer (0 is the empty string).
struct SenderNonce {
  common::Address Sender;
  uint64_t Nonce;
};
RLP_FIELDS(SenderNonce, (Sender), (Nonce))

}  // namespace

void Init() {
  secp256k1::Init();
  secp256k1N();
  secp256k1halfN();
}

const BigInt& secp256k1N() {
  static const BigInt* const n = new BigInt(
      *BigInt::FromString("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", 16));
  return *n;
}

const BigInt& secp256k1halfN() {
  static const BigInt* const half = new BigInt(secp256k1N().Rsh(1));
  return *half;
}

common::Address CreateAddress(const common::Address& sender, uint64_t nonce) {
  // Neither field can fail to encode.
  auto [enc, err] = rlp::EncodeToBytes(SenderNonce{sender, nonce});
  (void)err;
  return LastTwenty(keccak::Keccak256(enc));
}

common::Address CreateAddress2(const common::Address& sender, const std::array<uint8_t, 32>& salt,
                               std::span<const uint8_t> inithash) {
  const uint8_t ff[1] = {0xff};
  return LastTwenty(keccak::Keccak256(ff, sender, salt, inithash));
}

common::Address PubkeyToAddress(const PublicKey& pub) {
  std::vector<uint8_t> b = *FromECDSAPub(&pub);
  return LastTwenty(keccak::Keccak256(std::span<const uint8_t>(b.data() + 1, b.size() - 1)));
}

}  // namespace state::crypto
