// Key conversions over the secp256k1 curve.
#include "crypto/keys.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <cstring>

#include "common/math/big.h"
#include "common/random.h"
#include "crypto/crypto.h"
#include "crypto/secp256k1/secp256k1.h"

namespace state::crypto {

namespace {

const secp256k1::BitCurve& Curve() { return secp256k1::TheCurve(); }

PublicKey MakePublic(secp256k1::Point p) {
  return PublicKey{&Curve(), std::move(p.X), std::move(p.Y)};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const secp256k1::Curve& S256() { return Curve(); }

std::pair<PrivateKey, Error> toECDSA(std::span<const uint8_t> d, bool strict) {
  // For a 256-bit curve this admits exactly 32 bytes; a 31-byte secret is refused even if its
  // value is in range.
  if (strict && 8 * d.size() != static_cast<size_t>(Curve().BitSize)) {
    return {{}, ErrInvalidKeyLength};
  }
  BigInt D = BigInt::FromBytes(d);
  // This test must come before the trimming below: a value under N needs no more than 32 bytes, so
  // whatever stands in front of the last 32 is zero. A 40-byte input that passes loses 8 zero
  // bytes.
  if (D >= secp256k1N()) return {{}, ErrKeyNotBelowN};
  if (D.Sign() <= 0) return {{}, ErrKeyZero};
  // The multiplication takes at most 32 bytes; a value below N fits in them
  // once its leading zeros are gone.
  while (d.size() > 32 && d[0] == 0) d = d.subspan(1);
  auto p = Curve().ScalarBaseMult(d);
  if (!p) return {{}, ErrInvalidPrivateKey};
  // Built in place: a pair made from a temporary key would copy the scalar
  // and free the temporary's limbs with the secret still in them.
  std::pair<PrivateKey, Error> out;
  out.first.Public = MakePublic(std::move(*p));
  out.first.D = std::move(D);
  return out;
}

std::optional<PrivateKey> ToECDSAUnsafe(std::span<const uint8_t> d) {
  // Only the length rule is dropped; zero and values from N upward still give no key.
  auto [key, err] = toECDSA(d, false);
  if (err) return std::nullopt;
  // A structured binding is not moved implicitly on return, so without the explicit move the
  // secret scalar would be copied.
  return std::move(key);
}

std::optional<std::vector<uint8_t>> FromECDSA(const PrivateKey* key) {
  if (key == nullptr) return std::nullopt;
  // Short values are padded in front, so 0xabcd becomes 30 zero bytes, then ab cd. SaveECDSA
  // depends on the length of the result to refuse a wider D.
  return common::math::PaddedBigBytes(key->D, static_cast<size_t>(Curve().BitSize) / 8);
}

std::pair<PrivateKey, Error> HexToECDSA(std::string_view hexkey) {
  // Digits are read in pairs, so an odd count is refused first. An empty text passes here and
  // fails in ToECDSA with ErrInvalidKeyLength, while a 0x prefix fails at the x.
  if (hexkey.size() % 2 != 0) return {{}, ErrInvalidHexString};
  std::vector<uint8_t> b(hexkey.size() / 2);
  for (size_t i = 0; i < b.size(); ++i) {
    int hi = HexDigit(hexkey[2 * i]), lo = HexDigit(hexkey[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // The digits decoded so far are already part of a secret, so they are wiped on this path
      // too.
      zeroBytes(b);
      return {{}, ErrInvalidHexString};
    }
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  auto out = ToECDSA(b);
  zeroBytes(b);
  return out;
}

std::pair<PrivateKey, Error> GenerateKey() {
  auto out = GenerateKey(common::ReadRandom);
  // The source's failure is the only error the overload returns, so the prefix fits whatever
  // arrives here.
  if (out.second) out.second = common::errors::Errorf("getrandom: {}", out.second);
  return out;
}

std::pair<PrivateKey, Error> GenerateKey(const std::function<Error(std::span<uint8_t>)>& random) {
  // 40 bytes are 64 bits more than the scalar needs, which makes the bias left by the reduction
  // below negligible.
  constexpr size_t kLen = 256 / 8 + 8;
  uint8_t buf[kLen];
  if (Error err = random(buf)) {
    // A source may have filled part of the buffer before it failed.
    zeroBytes(buf);
    return {{}, err};
  }
  BigInt k = BigInt::FromBytes(buf);
  zeroBytes(buf);
  // The remainder lies in 0..N-2, so adding 1 gives 1..N-1 with no retry: k = N-1 gives 1, and k =
  // N-2 gives N-1.
  BigInt D = k.Mod(secp256k1N() - 1) + 1;
  std::vector<uint8_t> d = D.Bytes();
  auto p = Curve().ScalarBaseMult(d);
  zeroBytes(d);
  // D is in 1..N-1, which the multiplication always accepts.
  return {PrivateKey{MakePublic(std::move(*p)), std::move(D)}, {}};
}

std::optional<std::vector<uint8_t>> FromECDSAPub(const PublicKey* pub) {
  if (pub == nullptr) return std::nullopt;
  return Curve().Marshal(pub->X, pub->Y);
}

std::pair<PublicKey, Error> UnmarshalPubkey(std::span<const uint8_t> pub) {
  auto p = Curve().Unmarshal(pub);
  // The missing point is tested first because the other tests read it. The range tests matter
  // because X + P satisfies the curve equation modulo P just as X does, which would give one point
  // a second form.
  if (!p || p->X >= Curve().P || p->Y >= Curve().P || !Curve().IsOnCurve(p->X, p->Y)) {
    return {{}, errInvalidPubkey};
  }
  return {MakePublic(std::move(*p)), {}};
}

std::pair<PublicKey, Error> DecompressPubkey(std::span<const uint8_t> pub) {
  // The qualifier selects the curve library's function; the bare name would find this one.
  auto p = secp256k1::DecompressPubkey(pub);
  if (!p) return {{}, ErrInvalidPublicKey};
  return {MakePublic(std::move(*p)), {}};
}

std::vector<uint8_t> CompressPubkey(const PublicKey& pub) {
  // Only the coordinates are used; the record's Curve pointer is not read.
  return secp256k1::CompressPubkey(pub.X, pub.Y);
}

}  // namespace state::crypto
