// The passphrase key store: keys kept as encrypted JSON key files.
//
// Version 3 file (written compact, members in this order):
//   {"address":"<40 hex>",
//    "crypto":{"cipher":"aes-128-ctr","ciphertext":"<hex>","cipherparams":{"iv":"<32 hex>"},
//              "kdf":"scrypt","kdfparams":{"dklen":32,"n":N,"p":p,"r":8,"salt":"<64 hex>"},
//              "mac":"<64 hex>"},
//    "id":"<uuid or empty>","version":3}
//   derived    = scrypt(passphrase, salt, N, r, p, dklen) (or PBKDF2-HMAC-SHA-256 with
//                "kdf":"pbkdf2" and "kdfparams" {"c","dklen","prf":"hmac-sha256","salt"})
//   ciphertext = AES-128-CTR(key derived[0:16], iv) of the 32-byte scalar
//   mac        = Keccak-256(derived[16:32] || ciphertext)
// Version 1 file: the same members with "version":"1"; the AES key is
// Keccak-256(derived[0:16])[0:16], the cipher AES-128-CBC with PKCS#7
// padding, whatever "cipher" says.
//
// Reading: member names of the file, of "crypto" and of "cipherparams" match
// without regard to case ("Crypto" is read); names inside "kdfparams" and the
// "version" that picks the form match exactly. The MAC is checked, in
// constant time, before anything is decrypted, and the file's "address"
// plays no part: the key's address comes from its scalar.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "accounts/keystore/errors.h"
#include "accounts/keystore/kdf.h"
#include "accounts/keystore/key.h"
#include "accounts/keystore/random_source.h"
#include "accounts/keystore/scrypt_params.h"
#include "accounts/keystore/secret.h"

namespace state::accounts::keystore {

// r, always.
inline constexpr int scryptR = 8;
// Bytes of the scrypt output written: the cipher key and the MAC key.
inline constexpr int scryptDKLen = 32;

// The store's settings; not changed after creation, so one store may serve
// several threads.
struct keyStorePassphrase final : public keyStore {
  std::string keysDirPath;
  int scryptN = StandardScryptN;  // N used when writing
  int scryptP = StandardScryptP;  // p used when writing
  // Skips reading a written file back before it replaces its target.
  bool skipKeyFileVerification = false;
  // Caps on the costs that files ask for.
  KDFLimits limits;
  // Salts and IVs of written files.
  RandomSource random = SystemRandom();

  keyStorePassphrase() = default;
  keyStorePassphrase(std::string dir, int n, int p, bool skipVerification = false)
      : keysDirPath(std::move(dir)), scryptN(n), scryptP(p), skipKeyFileVerification(skipVerification) {}

  // Reads filename, decrypts it with auth and checks that the key belongs to
  // addr. Errors: the read ("open <path>: ..."), a JSON syntax error naming
  // the file and line, DecryptKey's, and "key content mismatch: have account
  // %x, want %x" (the key's address first).
  std::pair<KeyPtr, Error> GetKey(const common::Address& addr, const std::string& filename,
                                  std::string_view auth) const override;

  // filename unchanged when it starts with "/", else keysDirPath and filename
  // joined and cleaned.
  std::string JoinPath(const std::string& filename) const override;

  // Encrypts k (EncryptKey with scryptN, scryptP), writes it to a temporary
  // file beside filename, reads it back with auth unless
  // skipKeyFileVerification, and renames it over filename. A failed read-back
  // keeps the temporary file, leaves filename alone and returns a message
  // naming the file and the cause (wrapped, so Is finds it).
  Error StoreKey(const std::string& filename, const Key& k, std::string_view auth) const override;
};

struct cipherparamsJSON {
  std::string IV;  // "iv": 16 bytes in hex
};

// The "crypto" member of a key file.
struct CryptoJSON {
  std::string Cipher;               // "cipher"
  std::string CipherText;           // "ciphertext", hex
  cipherparamsJSON CipherParams;    // "cipherparams"
  std::string KDF;                  // "kdf": "scrypt" or "pbkdf2"
  nlohmann::json KDFParams = nlohmann::json::object();  // "kdfparams", written in name order
  std::string MAC;                  // "mac", hex
};

struct encryptedKeyJSONV3 {
  std::string Address;  // 40 hex digits
  CryptoJSON Crypto;
  std::string Id;       // UUID text or ""
  int64_t Version = 0;  // 3
};

struct encryptedKeyJSONV1 {
  std::string Address;
  CryptoJSON Crypto;
  std::string Id;
  std::string Version;  // "1"
};

// Encrypts data with auth: a 32-byte salt and then a 16-byte IV from random,
// scrypt with N, r = scryptR and p into scryptDKLen bytes, AES-128-CTR and the
// MAC. Errors: scrypt's (with an empty record). A failing random source stops
// the process.
std::pair<CryptoJSON, Error> EncryptDataV3(std::span<const uint8_t> data,
                                           std::span<const uint8_t> auth, int scryptN, int scryptP,
                                           const RandomSource& random = SystemRandom());

// The version 3 file of key (compact JSON), encrypted with auth. Errors:
// EncryptDataV3's.
std::pair<std::string, Error> EncryptKey(const Key& key, std::string_view auth, int scryptN,
                                         int scryptP, const RandomSource& random = SystemRandom());

// The key in keyjson, decrypted with auth. A "version" that is the string "1"
// picks the version 1 reader; anything else (a number, another string, no
// member) the version 3 reader. Errors: the JSON reader's, the readers' and
// derivations' (ErrDecrypt for a wrong passphrase), and "key file: the
// decrypted scalar is not a valid secp256k1 private key".
std::pair<KeyPtr, Error> DecryptKey(std::string_view keyjson, std::string_view auth,
                                    const KDFLimits& limits = KDFLimits());
// The same from a parsed document.
std::pair<KeyPtr, Error> DecryptKeyJSON(const nlohmann::json& keyjson, std::string_view auth,
                                        const KDFLimits& limits = KDFLimits());

// The plain bytes of cryptoJson. Errors, in order: "cipher not supported: %v"
// for any cipher but "aes-128-ctr"; the hex errors of "mac", "iv" and
// "ciphertext"; getKDFKey's; ErrDecrypt when the MAC differs; aesCTRXOR's.
std::pair<SecretBytes, Error> DecryptDataV3(const CryptoJSON& cryptoJson, std::string_view auth,
                                            const KDFLimits& limits = KDFLimits());

// Plain key bytes and UUID bytes of a parsed file. decryptKeyV3 fails with
// "version not supported: %v" for a Version other than 3; decryptKeyV1 does
// not look at "cipher".
std::tuple<SecretBytes, std::vector<uint8_t>, Error> decryptKeyV3(
    const encryptedKeyJSONV3& keyProtected, std::string_view auth, const KDFLimits& limits);
std::tuple<SecretBytes, std::vector<uint8_t>, Error> decryptKeyV1(
    const encryptedKeyJSONV1& keyProtected, std::string_view auth, const KDFLimits& limits);

// The key derived from auth by the file's "kdf" and "kdfparams". Errors, in
// order: a missing, non-string or non-hex "salt"; "dklen" missing, not a
// number or outside 32..64; for scrypt, "n", "r", "p" missing or not numbers,
// then Scrypt's errors; for pbkdf2, "c" missing or not a number, "prf"
// missing or not a string, "unsupported PBKDF2 PRF: %s", then PBKDF2's
// errors; any other kdf "unsupported KDF: %s".
std::pair<SecretBytes, Error> getKDFKey(const CryptoJSON& cryptoJSON, std::string_view auth,
                                        const KDFLimits& limits);

// A number of "kdfparams": an integer as it is, any other number truncated
// toward zero. name is the member's, for the errors: absent, not a number,
// or outside 64-bit integers.
std::pair<int64_t, Error> ensureInt(const nlohmann::json* value, std::string_view name);

}  // namespace state::accounts::keystore
