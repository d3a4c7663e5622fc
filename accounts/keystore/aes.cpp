// AES-CTR and AES-CBC through OpenSSL's EVP interface.
#include "accounts/keystore/aes.h"

#include <openssl/evp.h>

#include <memory>

#include "accounts/keystore/errors.h"

namespace state::accounts::keystore {

namespace {

using common::errors::Errorf;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

enum class Mode { kCTR, kCBC };

// The key length alone picks the AES variant, and nullptr marks a length AES does not have. Both
// modes take the same three lengths, which is why CheckKeyAndIV can probe with either one.
const EVP_CIPHER* CipherFor(Mode mode, size_t keyLen) {
  switch (keyLen) {
    case 16:
      return mode == Mode::kCTR ? EVP_aes_128_ctr() : EVP_aes_128_cbc();
    case 24:
      return mode == Mode::kCTR ? EVP_aes_192_ctr() : EVP_aes_192_cbc();
    case 32:
      return mode == Mode::kCTR ? EVP_aes_256_ctr() : EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

// EVP takes key and IV as bare pointers without lengths, so this has to pass before they are
// handed over. With both wrong, the key is the one reported.
Error CheckKeyAndIV(std::span<const uint8_t> key, std::span<const uint8_t> iv) {
  if (CipherFor(Mode::kCTR, key.size()) == nullptr) {
    return Errorf("aes: invalid key size {}", key.size());
  }
  if (iv.size() != kAESBlockSize) return Errorf("aes: IV length {}, want {}", iv.size(), kAESBlockSize);
  return {};
}

// One pass of the cipher over in, padding off. The contexts free (and wipe)
// their key schedules.
std::pair<SecretBytes, Error> Run(Mode mode, bool encrypt, std::span<const uint8_t> key,
                                  std::span<const uint8_t> in, std::span<const uint8_t> iv) {
  if (Error err = CheckKeyAndIV(key, iv)) return {SecretBytes(), err};
  const EVP_CIPHER* cipher = CipherFor(mode, key.size());
  SecretBytes out(in.size());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  // EVP counts in int: larger inputs go through in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  // A failed allocation short-circuits the chain. Padding is on by default in EVP; left on, a CBC
  // decryption would hold back its last block and the length check in the loop would fail.
  bool ok = ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(),
                                     encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1;
  // The piece size is a multiple of 16, so CBC input of whole blocks yields as many bytes as went
  // in on every call. An input of 2^30 + 32 bytes takes two rounds, of 2^30 and 32 bytes; an empty
  // one takes none.
  for (size_t done = 0; ok && done < in.size(); done += kPiece) {
    size_t len = in.size() - done < kPiece ? in.size() - done : kPiece;
    ok = EVP_CipherUpdate(ctx.get(), out.data() + done, &n, in.data() + done,
                          static_cast<int>(len)) == 1 &&
         static_cast<size_t>(n) == len;
  }
  // The final call writes here rather than behind the end of out, and must produce nothing.
  uint8_t last[kAESBlockSize];
  ok = ok && EVP_CipherFinal_ex(ctx.get(), last, &tail) == 1 && tail == 0;
  if (!ok) return {SecretBytes(), Errorf("aes: the cipher failed")};
  return {std::move(out), Error()};
}

}  // namespace

std::pair<SecretBytes, Error> aesCTRXOR(std::span<const uint8_t> key, std::span<const uint8_t> in,
                                        std::span<const uint8_t> iv) {
  return Run(Mode::kCTR, true, key, in, iv);
}

std::pair<SecretBytes, Error> aesCBCDecrypt(std::span<const uint8_t> key,
                                            std::span<const uint8_t> cipherText,
                                            std::span<const uint8_t> iv) {
  // Run checks this again; doing it first lets a bad key or IV be reported ahead of a bad
  // ciphertext length.
  if (Error err = CheckKeyAndIV(key, iv)) return {SecretBytes(), err};
  // An empty ciphertext passes this test and ends as ErrDecrypt, because pkcs7Unpad refuses empty
  // input.
  if (cipherText.size() % kAESBlockSize != 0) {
    return {SecretBytes(),
            Errorf("aes-cbc: ciphertext of {} bytes is not a whole number of {}-byte blocks",
                   cipherText.size(), kAESBlockSize)};
  }
  auto [plain, err] = Run(Mode::kCBC, false, key, cipherText, iv);
  if (err) return {SecretBytes(), err};
  std::optional<std::span<const uint8_t>> unpadded = pkcs7Unpad(plain.span());
  if (!unpadded) return {SecretBytes(), ErrDecrypt};
  // The unpadded view points into plain and starts at its front, so only its size is needed to cut
  // the padding off.
  plain.Truncate(unpadded->size());
  return {std::move(plain), Error()};
}

std::optional<std::span<const uint8_t>> pkcs7Unpad(std::span<const uint8_t> in) {
  if (in.empty()) return std::nullopt;
  const size_t padding = in.back();
  // The comparison with the input's length also keeps the subtractions below from wrapping: 03 03
  // claims three bytes of padding but has two.
  if (padding == 0 || padding > kAESBlockSize || padding > in.size()) return std::nullopt;
  // For aa 02 02 this checks indexes 1 and 2, and the view returned is the single byte aa.
  for (size_t i = in.size() - padding; i < in.size(); ++i) {
    if (in[i] != padding) return std::nullopt;
  }
  return in.first(in.size() - padding);
}

}  // namespace state::accounts::keystore
