// Decrypting a key file of the light setting (scrypt N = 4096, r = 8, p = 6)
// against the bare library calls it is made of: libsodium's scrypt with the
// same parameters, the Keccak-256 MAC and OpenSSL's AES-128-CTR. The
// derivation dominates; the JSON reading and the checks must not show.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>
#include <string>

#include "accounts/keystore/errors.h"
#include "accounts/keystore/passphrase.h"
#include "common/bytes.h"
#include "crypto/keccak/keccak.h"

namespace {

using namespace state::accounts::keystore;

// Decrypts one fixed key file over and over, first through DecryptKey, then by hand from the same
// values. The peer derives 32 bytes from the password, checks the MAC with the second half and
// decrypts with the first. Its constants are copied from this text, so a change to the file must
// be repeated there.
const std::string kLightFile =
    R"({"address":"008aeeda4d805471df9b2a5b0f38a0c3bcba786b","crypto":{"cipher":"aes-128-ctr",)"
    R"("ciphertext":"88a0ac0bbac034e28fb49c0bd35566a9931ff328ff6dda45c31cba2606dfe41c",)"
    R"("cipherparams":{"iv":"22222222222222222222222222222222"},"kdf":"scrypt","kdfparams":)"
    R"({"dklen":32,"n":4096,"p":6,"r":8,"salt":"1111111111111111111111111111111111111111111111111111111111111111"},)"
    R"("mac":"0995277e16b9882076fe9558daaf566c110d2946a0928a97cc3a67201b9841a2"},)"
    R"("id":"3198bc9c-6672-4ab3-9995-4942343ae5b6","version":3})";

void BM_DecryptKey(benchmark::State& st) {
  Init();
  for (auto _ : st) {
    auto [key, err] = DecryptKey(kLightFile, "light");
    if (err) st.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(key);
  }
}

void BM_DecryptKey_peer(benchmark::State& st) {
  if (sodium_init() < 0) st.SkipWithError("libsodium");
  // The salt and iv of the file, written as 32 bytes of 0x11 and 16 of 0x22.
  const std::vector<uint8_t> salt(32, 0x11), iv(16, 0x22);
  const std::vector<uint8_t> cipherText =
      state::common::FromHex("88a0ac0bbac034e28fb49c0bd35566a9931ff328ff6dda45c31cba2606dfe41c");
  const std::vector<uint8_t> mac =
      state::common::FromHex("0995277e16b9882076fe9558daaf566c110d2946a0928a97cc3a67201b9841a2");
  const std::string password = "light";
  for (auto _ : st) {
    uint8_t derived[32];
    // The three numbers are N, r and p. Scrypt's large table takes 128 * N * r bytes, here 4 MiB.
    if (crypto_pwhash_scryptsalsa208sha256_ll(reinterpret_cast<const uint8_t*>(password.data()),
                                              password.size(), salt.data(), salt.size(), 4096, 8, 6,
                                              derived, sizeof derived) != 0) {
      st.SkipWithError("scrypt");
    }
    // The MAC covers derived bytes 16 to 31 followed by the ciphertext, so it is checked before
    // anything is decrypted.
    auto sum = state::crypto::keccak::Keccak256(std::span<const uint8_t>(derived + 16, 16), cipherText);
    if (CRYPTO_memcmp(sum.data(), mac.data(), 32) != 0) st.SkipWithError("mac");
    uint8_t plain[32];
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // AES-128 reads only the first 16 bytes of derived, which leaves the MAC half out of the
    // cipher key.
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, derived, iv.data());
    // CTR works as a stream: 32 bytes in give 32 bytes out at once, with no padding and nothing
    // held back for a final call.
    EVP_DecryptUpdate(ctx, plain, &n, cipherText.data(), static_cast<int>(cipherText.size()));
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(plain);
  }
}

BENCHMARK(BM_DecryptKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptKey_peer)->Unit(benchmark::kMillisecond);

}  // namespace
