// Decrypting presale wallets and storing their keys as key files.
#include "accounts/keystore/presale.h"

#include "accounts/json_fields.h"
#include "accounts/keystore/aes.h"
#include "accounts/keystore/hex.h"
#include "accounts/keystore/kdf.h"
#include "accounts/keystore/key_file.h"
#include "accounts/keystore/uuid.h"
#include "crypto/crypto.h"

namespace state::accounts::keystore {

namespace {

using common::errors::Errorf;
using common::errors::FixedError;

inline constexpr FixedError errInvalidEncSeedHex{"invalid hex in encSeed"};
inline constexpr FixedError errEncSeedTooShort{"invalid encSeed, too short"};

// Goes into the JSON reader's messages to say which record was wrong, as in "json: the presale
// wallet is a string, want an object".
constexpr std::string_view kRecord = "the presale wallet";
constexpr int64_t kRounds = 2000;
constexpr size_t kKeyBytes = 16;

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Stops at the first member of the wrong type, so a numeric email fails the wallet although its
// value is not needed. A missing member leaves its string empty: without encseed, the length check
// in decryptPreSaleKey refuses the file.
Error ReadPreSale(std::string_view content, preSaleKeyJSON& out) {
  auto [doc, err] = ParseJSON(content);
  if (err) return err;
  if (!doc.is_object()) return TypeError(kRecord, doc, "an object");
  if (Error e = ReadStringMember(doc, "EncSeed", kRecord, out.EncSeed)) return e;
  if (Error e = ReadStringMember(doc, "EthAddr", kRecord, out.EthAddr)) return e;
  if (Error e = ReadStringMember(doc, "Email", kRecord, out.Email)) return e;
  return ReadStringMember(doc, "BtcAddr", kRecord, out.BtcAddr);
}

}  // namespace

std::pair<KeyPtr, Error> decryptPreSaleKey(std::string_view fileContent, std::string_view password) {
  preSaleKeyJSON preSale;
  if (Error err = ReadPreSale(fileContent, preSale)) return {nullptr, err};
  auto [encSeed, herr] = DecodeHex(preSale.EncSeed);
  if (herr) return {nullptr, errInvalidEncSeedHex};
  // Exactly 16 bytes pass here and leave an empty ciphertext, which aesCBCDecrypt then answers
  // with ErrDecrypt.
  if (encSeed.size() < kAESBlockSize) return {nullptr, errEncSeedTooShort};
  // Both spans point into encSeed, which must stay alive and unchanged until decryption is done.
  std::span<const uint8_t> iv = std::span<const uint8_t>(encSeed).first(kAESBlockSize);
  std::span<const uint8_t> cipherText = std::span<const uint8_t>(encSeed).subspan(kAESBlockSize);

  // The password is its own salt.
  auto [derived, kerr] = PBKDF2SHA256(Bytes(password), Bytes(password), kRounds, kKeyBytes, KDFLimits());
  if (kerr) return {nullptr, kerr};
  auto [seed, cerr] = aesCBCDecrypt(derived.span(), cipherText, iv);
  if (cerr) return {nullptr, cerr};
  crypto::keccak::Digest256 scalar = SecretKeccak256(seed.span());
  std::optional<crypto::PrivateKey> privateKey = crypto::ToECDSAUnsafe(scalar);
  // Wiped as soon as the key is built and before the check below, so that the failing path clears
  // it too.
  crypto::zeroBytes(scalar);
  if (!privateKey) {
    return {nullptr, Errorf("presale: the decrypted seed gives no valid secp256k1 private key")};
  }
  // Has to be computed before privateKey is moved into the Key.
  common::Address address = crypto::PubkeyToAddress(privateKey->Public);
  auto key = std::make_unique<Key>(std::vector<uint8_t>(), address, std::move(*privateKey));
  std::string derivedAddr = fmt::format("{:x}", address);
  // The format carries no MAC, and a wrong password can by chance leave valid padding; this
  // comparison then shows it. It compares text, so a 0x prefix or a capital letter counts as a
  // difference.
  if (derivedAddr != preSale.EthAddr) {
    return {std::move(key), Errorf("decrypted addr '{}' not equal to expected addr '{}'",
                                   derivedAddr, preSale.EthAddr)};
  }
  return {std::move(key), Error()};
}

std::tuple<Account, KeyPtr, Error> importPreSaleKey(const keyStore& ks, std::string_view keyJSON,
                                                    std::string_view password,
                                                    const RandomSource& random) {
  auto [key, err] = decryptPreSaleKey(keyJSON, password);
  // Also drops the key that an address mismatch hands back, so nothing is stored for it.
  if (err) return {Account(), nullptr, err};
  UUID id = NewRandomUUID(random);
  // Set before StoreKey, which writes the Id into the file.
  key->Id.assign(id.begin(), id.end());
  Account a{key->Address, accounts::URL{std::string(KeyStoreScheme),
                                        ks.JoinPath(keyFileName(key->Address))}};
  Error serr = ks.StoreKey(a.URL.Path, *key, password);
  return {std::move(a), std::move(key), serr};
}

}  // namespace state::accounts::keystore
