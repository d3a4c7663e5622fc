// scrypt and PBKDF2 with the parameter checks in front of the libraries.
#include "accounts/keystore/kdf.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "common/errors/panic.h"

namespace state::accounts::keystore {

namespace {

using common::errors::Errorf;

using u128 = unsigned __int128;

// The libraries want a non-null pointer even for no bytes.
const uint8_t* NonNull(std::span<const uint8_t> b) {
  // Static, so that the pointer stays valid after the return. It is always passed with a length of
  // zero.
  static const uint8_t kNone = 0;
  return b.empty() ? &kNone : b.data();
}

// The sign checks come first, so the unsigned conversions below cannot turn a negative value into
// a huge one. N & (N - 1) clears the lowest set bit and is zero only for a power of two: 1024 &
// 1023 is 0, while 1000 & 999 is 992.
Error CheckScrypt(int64_t N, int64_t r, int64_t p, const KDFLimits& limits) {
  if (N < 2 || (N & (N - 1)) != 0) return ErrScryptN;
  if (r < 1) return Errorf("scrypt: r must be at least 1, not {}", r);
  if (p < 1) return Errorf("scrypt: p must be at least 1, not {}", p);
  // The products need 128 bits: for N = 2^62 and r = 8, 128·N·r is 2^72, which would wrap to 0 in
  // 64 bits. The bound on r·p must be tested first, because it keeps r and p below 2^30 and so the
  // later products within 128 bits.
  const u128 n = static_cast<u128>(N), rr = static_cast<u128>(r), pp = static_cast<u128>(p);
  // The limits of the algorithm and of the address space: 128·r·p bytes of
  // the first pass, 128·N·r of the mixing buffer, 256·r of scratch.
  if (rr * pp >= (u128{1} << 30) || 128 * rr * pp > SIZE_MAX || 256 * rr > SIZE_MAX ||
      128 * n * rr > SIZE_MAX) {
    return ErrScryptTooLarge;
  }
  // A value equal to its cap passes. The work cap is needed besides the other two: N = 2^19, r =
  // 8, p = 16 takes 2^29 bytes and an allowed p, yet N·r·p is 2^26, above the default 2^25.
  if (128 * n * rr > limits.MaxScryptMemory || pp > limits.MaxScryptP ||
      n * rr * pp > limits.MaxScryptWork) {
    return ErrScryptTooLarge;
  }
  return {};
}

}  // namespace

void InitScrypt() {
  // A function-local static is initialised once even when several threads arrive together.
  // sodium_init returns 1 when the library was already initialised, so any result that is not
  // negative counts as ready.
  static const bool ready = sodium_init() >= 0;
  if (!ready) common::errors::Fatal("libsodium failed to initialise");
}

std::pair<SecretBytes, Error> Scrypt(std::span<const uint8_t> password,
                                     std::span<const uint8_t> salt, int64_t N, int64_t r, int64_t p,
                                     size_t keyLen, const KDFLimits& limits) {
  // Must precede the call below, whose casts of r and p to 32 bits keep their values only because
  // r·p is under 2^30 here.
  if (Error err = CheckScrypt(N, r, p, limits)) return {SecretBytes(), err};
  InitScrypt();
  SecretBytes out(keyLen);
  if (crypto_pwhash_scryptsalsa208sha256_ll(NonNull(password), password.size(), NonNull(salt),
                                            salt.size(), static_cast<uint64_t>(N),
                                            static_cast<uint32_t>(r), static_cast<uint32_t>(p),
                                            out.data(), out.size()) != 0) {
    return {SecretBytes(), Errorf("scrypt: {}", std::strerror(errno))};
  }
  return {std::move(out), Error()};
}

std::pair<SecretBytes, Error> PBKDF2SHA256(std::span<const uint8_t> password,
                                           std::span<const uint8_t> salt, int64_t iterations,
                                           size_t keyLen, const KDFLimits& limits) {
  if (iterations < 1) return {SecretBytes(), Errorf("pbkdf2: iteration count {} is below 1", iterations)};
  // OpenSSL takes the count as an int, so INT_MAX applies even when the configured limit is
  // higher; the message names the smaller of the two. The cast to unsigned is exact because counts
  // below 1 have already returned.
  if (static_cast<uint64_t>(iterations) > limits.MaxPBKDF2Iterations || iterations > INT_MAX) {
    return {SecretBytes(), Errorf("pbkdf2: iteration count {} is above the limit of {}", iterations,
                                  limits.MaxPBKDF2Iterations < INT_MAX ? limits.MaxPBKDF2Iterations
                                                                       : uint64_t{INT_MAX})};
  }
  // These lengths are passed to OpenSSL as int as well; a larger one would be changed by the casts
  // below.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || keyLen > INT_MAX) {
    return {SecretBytes(), Errorf("pbkdf2: input too long")};
  }
  SecretBytes out(keyLen);
  // OpenSSL reports success as 1, unlike the scrypt call above, where success is 0.
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(NonNull(password)),
                        static_cast<int>(password.size()), NonNull(salt),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(keyLen), out.data()) != 1) {
    return {SecretBytes(), Errorf("pbkdf2: the derivation failed")};
  }
  return {std::move(out), Error()};
}

}  // namespace state::accounts::keystore
