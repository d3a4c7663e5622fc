// Encryption and decryption of key files, and the passphrase store's
// operations.
#include "accounts/keystore/passphrase.h"

#include <openssl/crypto.h>

#include <cmath>
#include <limits>

#include "accounts/json_fields.h"
#include "accounts/keystore/aes.h"
#include "accounts/keystore/hex.h"
#include "accounts/keystore/key_file.h"
#include "accounts/keystore/uuid.h"
#include "common/bytes.h"
#include "common/json.h"
#include "common/math/big.h"
#include "crypto/crypto.h"
#include "internal/debug/expand_home.h"

namespace state::accounts::keystore {

namespace {

using common::errors::Errorf;

// The values below are compared byte for byte, unlike the member names: a version 3 file with
// "AES-128-CTR", or a "kdf" of "Scrypt", is refused.
constexpr std::string_view kCipherCTR = "aes-128-ctr";
constexpr std::string_view kKDFScrypt = "scrypt";
constexpr std::string_view kKDFPBKDF2 = "pbkdf2";
constexpr std::string_view kPRF = "hmac-sha256";
constexpr size_t kSaltBytes = 32;
// The cipher key takes derived[0:16] and the MAC key derived[16:32], so a shorter output would put
// those slices out of range. Bytes past the 32nd, which up to 64 may be asked for, are derived but
// not used.
constexpr int64_t kMinDKLen = 32;
constexpr int64_t kMaxDKLen = 64;
constexpr std::string_view kFileRecord = "the key file";
constexpr std::string_view kCryptoRecord = "\"crypto\"";
constexpr std::string_view kCipherParamsRecord = "\"cipherparams\"";

// Where a failed read-back asks people to report it.
constexpr std::string_view kReportPointer =
    "the issue tracker of the state tool, with this message and the tool's version";

// Written files are bound only by what the algorithm and memory allow: the
// caps are for costs that files ask for.
constexpr KDFLimits kWriteLimits{UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};

// A view of s, not a copy, so the passphrase gains no second buffer here; s must outlive the
// result.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Puts the member's name before the hex error, since callers decode several members and the cause
// alone would not tell which one was bad.
std::pair<std::vector<uint8_t>, Error> DecodeMember(std::string_view name, std::string_view hex) {
  auto [b, err] = DecodeHex(hex);
  if (err) return {{}, Errorf("invalid hex in \"{}\": {}", name, err)};
  return {std::move(b), Error()};
}

// A null obj leaves out.IV empty; DecodeCrypto refuses it later, because an IV has to decode to 16
// bytes.
Error ReadCipherParams(const nlohmann::json* obj, cipherparamsJSON& out) {
  if (obj == nullptr) return {};
  return ReadStringMember(*obj, "iv", kCipherParamsRecord, out.IV);
}

// Reading stops at the first error. A null obj is no error here: the fields keep their defaults,
// and the readers then refuse them, version 3 by its check of the empty cipher name.
Error ReadCrypto(const nlohmann::json* obj, CryptoJSON& out) {
  if (obj == nullptr) return {};
  const nlohmann::json* params = nullptr;
  const nlohmann::json* kdfParams = nullptr;
  if (Error err = ReadStringMember(*obj, "cipher", kCryptoRecord, out.Cipher)) return err;
  if (Error err = ReadStringMember(*obj, "ciphertext", kCryptoRecord, out.CipherText)) return err;
  if (Error err = ReadObjectMember(*obj, "cipherparams", kCryptoRecord, params)) return err;
  if (Error err = ReadCipherParams(params, out.CipherParams)) return err;
  if (Error err = ReadStringMember(*obj, "kdf", kCryptoRecord, out.KDF)) return err;
  if (Error err = ReadObjectMember(*obj, "kdfparams", kCryptoRecord, kdfParams)) return err;
  if (Error err = ReadStringMember(*obj, "mac", kCryptoRecord, out.MAC)) return err;
  // The parameters are copied without a look at their names or types, which getKDFKey checks.
  // Without "kdfparams" the default empty object stays, so the lookup there still works and
  // reports "salt" as missing.
  if (kdfParams != nullptr) out.KDFParams = *kdfParams;
  return {};
}

// The members both versions share; version is read by the caller.
template <class File>
Error ReadCommon(const nlohmann::json& doc, File& out) {
  // File may be either version's struct, as both have Address, Crypto and Id. Version is left out
  // because it is a string in one and an integer in the other.
  const nlohmann::json* crypto = nullptr;
  if (Error err = ReadStringMember(doc, "address", kFileRecord, out.Address)) return err;
  if (Error err = ReadObjectMember(doc, "crypto", kFileRecord, crypto)) return err;
  if (Error err = ReadCrypto(crypto, out.Crypto)) return err;
  return ReadStringMember(doc, "id", kFileRecord, out.Id);
}

// The MAC check of both versions: a length check, then a comparison whose
// time does not depend on where the bytes differ.
Error CheckMAC(std::span<const uint8_t> derived, std::span<const uint8_t> cipherText,
               std::span<const uint8_t> mac) {
  // Needs at least 32 derived bytes, which getKDFKey ensures through kMinDKLen.
  crypto::keccak::Digest256 want = SecretKeccak256(derived.subspan(16, 16), cipherText);
  // The length test must come first: CRYPTO_memcmp reads want.size() bytes from both sides, and
  // mac has whatever length the file gave it. A wrong passphrase and an altered ciphertext end in
  // the same ErrDecrypt.
  if (mac.size() != want.size() || CRYPTO_memcmp(mac.data(), want.data(), want.size()) != 0) {
    return ErrDecrypt;
  }
  return {};
}

// The hex members of a version 1 or 3 "crypto", in their order, with the IV's
// length checked before any derivation.
struct Decoded {
  std::vector<uint8_t> mac, iv, cipherText;
};

std::pair<Decoded, Error> DecodeCrypto(const CryptoJSON& c) {
  Decoded d;
  Error err;
  // Each step runs only while err is empty, so the first failure is the one returned: a file with
  // a bad "mac" and a short "iv" reports "mac".
  std::tie(d.mac, err) = DecodeMember("mac", c.MAC);
  if (!err) std::tie(d.iv, err) = DecodeMember("iv", c.CipherParams.IV);
  if (!err) std::tie(d.cipherText, err) = DecodeMember("ciphertext", c.CipherText);
  if (!err && d.iv.size() != 16) err = Errorf("\"iv\" is {} bytes, want 16", d.iv.size());
  return {std::move(d), err};
}

std::pair<std::string, Error> KDFString(const nlohmann::json& params, std::string_view name) {
  auto it = params.find(name);
  // A JSON null counts as absent, as it does in ensureInt; a value of another type gets a type
  // error instead.
  if (it == params.end() || it->is_null()) return {{}, Errorf("kdfparams: \"{}\" is missing", name)};
  if (!it->is_string()) {
    return {{}, TypeError(fmt::format("\"{}\" of \"kdfparams\"", name), *it, "a string")};
  }
  return {it->get<std::string>(), Error()};
}

}  // namespace

// Examples: 262144 and -1 come back unchanged, 32.9 gives 32, and 1e19 is an error. Only the
// 64-bit range is checked here; what a parameter may be is up to the caller.
std::pair<int64_t, Error> ensureInt(const nlohmann::json* value, std::string_view name) {
  if (value == nullptr || value->is_null()) return {0, Errorf("kdfparams: \"{}\" is missing", name)};
  // The unsigned test has to precede the integer one, since is_number_integer also holds for
  // unsigned values. A value such as 2^63 would turn negative in the cast, so it falls through to
  // the range error at the end.
  if (value->is_number_unsigned()) {
    uint64_t u = value->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return {static_cast<int64_t>(u), Error()};
  } else if (value->is_number_integer()) {
    return {value->get<int64_t>(), Error()};
  } else if (value->is_number_float()) {
    // The range is tested before the cast because converting a double outside int64 is undefined.
    // The lower bound -2^63 is allowed, the upper bound 2^63 is not.
    double d = value->get<double>();
    // 2^63 is exact in a double; every value inside truncates to an int64.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return {static_cast<int64_t>(std::trunc(d)), Error()};
    }
  } else {
    return {0, TypeError(fmt::format("\"{}\" of \"kdfparams\"", name), *value, "a number")};
  }
  return {0, Errorf("kdfparams: \"{}\" is outside 64-bit integers", name)};
}

std::pair<SecretBytes, Error> getKDFKey(const CryptoJSON& cryptoJSON, std::string_view auth,
                                        const KDFLimits& limits) {
  // The cheap checks of the parameters all come before the derivation, so a malformed file fails
  // without its cost.
  const nlohmann::json& params = cryptoJSON.KDFParams;
  auto [saltHex, err] = KDFString(params, "salt");
  if (err) return {SecretBytes(), err};
  auto [salt, serr] = DecodeMember("salt", saltHex);
  if (serr) return {SecretBytes(), serr};
  // Gives a pointer into params, or null for an absent name, which ensureInt reports as missing.
  auto find = [&](std::string_view name) -> const nlohmann::json* {
    auto it = params.find(name);
    return it == params.end() ? nullptr : &*it;
  };
  auto [dkLen, derr] = ensureInt(find("dklen"), "dklen");
  if (derr) return {SecretBytes(), derr};
  // The casts of dkLen to size_t below rely on this check, which also rules out negative values.
  if (dkLen < kMinDKLen || dkLen > kMaxDKLen) {
    return {SecretBytes(), Errorf("kdfparams: \"dklen\" {} is outside {} to {}", dkLen, kMinDKLen, kMaxDKLen)};
  }

  if (cryptoJSON.KDF == kKDFScrypt) {
    int64_t nrp[3];
    const char* names[3] = {"n", "r", "p"};
    // The order of names fixes which error is seen when several are bad: "n", then "r", then "p".
    // The values go to Scrypt as read, together with the caps in limits.
    for (int i = 0; i < 3; ++i) {
      Error e;
      std::tie(nrp[i], e) = ensureInt(find(names[i]), names[i]);
      if (e) return {SecretBytes(), e};
    }
    return Scrypt(Bytes(auth), salt, nrp[0], nrp[1], nrp[2], static_cast<size_t>(dkLen), limits);
  }
  if (cryptoJSON.KDF == kKDFPBKDF2) {
    auto [c, cerr] = ensureInt(find("c"), "c");
    if (cerr) return {SecretBytes(), cerr};
    auto [prf, perr] = KDFString(params, "prf");
    if (perr) return {SecretBytes(), perr};
    // PBKDF2SHA256 computes HMAC-SHA-256 and nothing else. Without this check a file made with
    // another PRF would derive the wrong key and look like a wrong passphrase.
    if (prf != kPRF) return {SecretBytes(), Errorf("unsupported PBKDF2 PRF: {}", prf)};
    return PBKDF2SHA256(Bytes(auth), salt, c, static_cast<size_t>(dkLen), limits);
  }
  return {SecretBytes(), Errorf("unsupported KDF: {}", cryptoJSON.KDF)};
}

std::pair<SecretBytes, Error> DecryptDataV3(const CryptoJSON& cryptoJson, std::string_view auth,
                                            const KDFLimits& limits) {
  if (cryptoJson.Cipher != kCipherCTR) {
    return {SecretBytes(), Errorf("cipher not supported: {}", cryptoJson.Cipher)};
  }
  // Decoding comes before getKDFKey so that bad hex or a wrong IV length is reported without
  // running the derivation.
  auto [d, err] = DecodeCrypto(cryptoJson);
  if (err) return {SecretBytes(), err};
  auto [derived, kerr] = getKDFKey(cryptoJson, auth, limits);
  if (kerr) return {SecretBytes(), kerr};
  // CTR has no padding that could reveal a wrong key: any key yields some output. This check is
  // what stops a wrong passphrase from returning random bytes as a scalar.
  if (Error merr = CheckMAC(derived.span(), d.cipherText, d.mac)) return {SecretBytes(), merr};
  // CTR applies the same XOR in both directions, so this is the call EncryptDataV3 makes, and the
  // result is as long as the ciphertext.
  return aesCTRXOR(derived.subspan(0, 16), d.cipherText, d.iv);
}

std::tuple<SecretBytes, std::vector<uint8_t>, Error> decryptKeyV3(
    const encryptedKeyJSONV3& keyProtected, std::string_view auth, const KDFLimits& limits) {
  // Tested before any derivation, so a file with version 2 fails at once whatever the passphrase.
  if (keyProtected.Version != version) {
    return {SecretBytes(), std::vector<uint8_t>(), Errorf("version not supported: {}", keyProtected.Version)};
  }
  std::vector<uint8_t> keyId = UUIDBytesOf(keyProtected.Id);
  auto [plain, err] = DecryptDataV3(keyProtected.Crypto, auth, limits);
  if (err) return {SecretBytes(), std::vector<uint8_t>(), err};
  return {std::move(plain), std::move(keyId), Error()};
}

std::tuple<SecretBytes, std::vector<uint8_t>, Error> decryptKeyV1(
    const encryptedKeyJSONV1& keyProtected, std::string_view auth, const KDFLimits& limits) {
  std::vector<uint8_t> keyId = UUIDBytesOf(keyProtected.Id);
  auto [d, err] = DecodeCrypto(keyProtected.Crypto);
  if (err) return {SecretBytes(), std::vector<uint8_t>(), err};
  auto [derived, kerr] = getKDFKey(keyProtected.Crypto, auth, limits);
  if (kerr) return {SecretBytes(), std::vector<uint8_t>(), kerr};
  if (Error merr = CheckMAC(derived.span(), d.cipherText, d.mac)) return {SecretBytes(), std::vector<uint8_t>(), merr};
  // The derived bytes are hashed once more, and the first 16 of the digest's 32 bytes become the
  // AES key. The MAC check above is the same as in version 3.
  crypto::keccak::Digest256 aesKey = SecretKeccak256(derived.subspan(0, 16));
  auto [plain, cerr] = aesCBCDecrypt(std::span<const uint8_t>(aesKey).first(16), d.cipherText, d.iv);
  // Wiped before cerr is looked at, so the key is cleared on the failing path too.
  crypto::zeroBytes(aesKey);
  if (cerr) return {SecretBytes(), std::vector<uint8_t>(), cerr};
  return {std::move(plain), std::move(keyId), Error()};
}

std::pair<KeyPtr, Error> DecryptKeyJSON(const nlohmann::json& doc, std::string_view auth,
                                        const KDFLimits& limits) {
  if (!doc.is_object()) return {nullptr, TypeError(kFileRecord, doc, "an object")};
  SecretBytes plain;
  std::vector<uint8_t> keyId;
  Error err;
  auto v = doc.find("version");
  // is_string guards get_ref, which throws on another type. The number 1 therefore goes to the
  // version 3 reader and fails there as an unsupported version.
  if (v != doc.end() && v->is_string() && v->get_ref<const std::string&>() == "1") {
    encryptedKeyJSONV1 k;
    err = ReadCommon(doc, k);
    if (!err) err = ReadStringMember(doc, "version", kFileRecord, k.Version);
    if (!err) std::tie(plain, keyId, err) = decryptKeyV1(k, auth, limits);
  } else {
    encryptedKeyJSONV3 k;
    err = ReadCommon(doc, k);
    if (!err) err = ReadIntMember(doc, "version", kFileRecord, k.Version);
    if (!err) std::tie(plain, keyId, err) = decryptKeyV3(k, auth, limits);
  }
  if (err) return {nullptr, err};
  // A matching MAC shows that the bytes are those that were encrypted, not that they form a valid
  // key, so the conversion can still fail.
  std::optional<crypto::PrivateKey> key = crypto::ToECDSAUnsafe(plain.span());
  if (!key) {
    return {nullptr, Errorf("key file: the decrypted scalar is not a valid secp256k1 private key")};
  }
  // Computed before key is moved into the new Key below.
  common::Address address = crypto::PubkeyToAddress(key->Public);
  return {std::make_unique<Key>(std::move(keyId), address, std::move(*key)), Error()};
}

std::pair<KeyPtr, Error> DecryptKey(std::string_view keyjson, std::string_view auth,
                                    const KDFLimits& limits) {
  auto [doc, err] = ParseJSON(keyjson);
  if (err) return {nullptr, err};
  return DecryptKeyJSON(doc, auth, limits);
}

std::pair<CryptoJSON, Error> EncryptDataV3(std::span<const uint8_t> data,
                                           std::span<const uint8_t> auth, int scryptN, int scryptP,
                                           const RandomSource& random) {
  uint8_t salt[kSaltBytes];
  // The salt is read first and the IV only after scrypt has succeeded. A scripted source must hand
  // out 32 bytes, then 16; a swapped order would break such tests.
  MustReadRandom(random, salt);
  // Scrypt's table takes 128 * N * r bytes: with r = 8, N = 16 needs 16384 bytes, and doubling N
  // doubles it.
  auto [derived, err] = Scrypt(auth, salt, scryptN, scryptR, scryptP, scryptDKLen, kWriteLimits);
  if (err) return {CryptoJSON(), err};
  uint8_t iv[16];
  MustReadRandom(random, iv);
  auto [cipherText, cerr] = aesCTRXOR(derived.subspan(0, 16), data, iv);
  if (cerr) return {CryptoJSON(), cerr};
  // The MAC covers the ciphertext rather than the plain data, which lets a reader check it before
  // decrypting.
  crypto::keccak::Digest256 mac = SecretKeccak256(derived.subspan(16, 16), cipherText.span());

  CryptoJSON out;
  out.Cipher = kCipherCTR;
  out.CipherText = common::Bytes2Hex(cipherText.span());
  out.CipherParams.IV = common::Bytes2Hex(iv);
  out.KDF = kKDFScrypt;
  // All five parameters are written, even the fixed r and dklen, because getKDFKey has no defaults
  // and reports an absent one as an error.
  out.KDFParams["n"] = scryptN;
  out.KDFParams["r"] = scryptR;
  out.KDFParams["p"] = scryptP;
  out.KDFParams["dklen"] = scryptDKLen;
  out.KDFParams["salt"] = common::Bytes2Hex(salt);
  out.MAC = common::Bytes2Hex(mac);
  return {std::move(out), Error()};
}

std::pair<std::string, Error> EncryptKey(const Key& key, std::string_view auth, int scryptN,
                                         int scryptP, const RandomSource& random) {
  // Padding keeps the leading zeros: a scalar of 1 becomes 31 zero bytes and 01. Without it the
  // ciphertext would be shorter for small scalars and show their size.
  SecretBytes keyBytes(common::math::PaddedBigBytes(key.PrivateKey.D, 32));
  auto [c, err] = EncryptDataV3(keyBytes.span(), Bytes(auth), scryptN, scryptP, random);
  if (err) return {std::string(), err};
  // ordered_json keeps the order of insertion, so the order of these statements is the order of
  // members in the file.
  nlohmann::ordered_json file;
  file["address"] = fmt::format("{:x}", key.Address);
  // This reference points into file, whose members lie in a vector. Adding "id" or "version" may
  // move them, so "crypto" must be complete before that.
  nlohmann::ordered_json& crypto = file["crypto"];
  crypto["cipher"] = c.Cipher;
  crypto["ciphertext"] = c.CipherText;
  crypto["cipherparams"]["iv"] = c.CipherParams.IV;
  crypto["kdf"] = c.KDF;
  // The parameters come in the byte order of their names.
  crypto["kdfparams"] = nlohmann::ordered_json(c.KDFParams);
  crypto["mac"] = c.MAC;
  file["id"] = UUIDTextOf(key.Id);
  file["version"] = version;
  return {file.dump(), Error()};
}

std::pair<KeyPtr, Error> keyStorePassphrase::GetKey(const common::Address& addr,
                                                    const std::string& filename,
                                                    std::string_view auth) const {
  nlohmann::json doc;
  if (Error err = common::ReadJSONFile(filename, doc)) return {nullptr, err};
  auto [key, err] = DecryptKeyJSON(doc, auth, limits);
  if (err) return {nullptr, err};
  // key->Address was computed from the decrypted scalar, so this catches a file that holds another
  // account's key, whatever its name or "address" member says.
  if (key->Address != addr) {
    return {nullptr, Errorf("key content mismatch: have account {:x}, want {:x}", key->Address, addr)};
  }
  return {std::move(key), Error()};
}

std::string keyStorePassphrase::JoinPath(const std::string& filename) const {
  if (!filename.empty() && filename[0] == '/') return filename;
  // With no folder, the join below would put "/" before the name and turn "k" into the absolute
  // "/k". Two empty strings give an empty path.
  if (keysDirPath.empty()) return filename.empty() ? std::string() : internal::debug::CleanPath(filename);
  return internal::debug::CleanPath(keysDirPath + "/" + filename);
}

Error keyStorePassphrase::StoreKey(const std::string& filename, const Key& k,
                                   std::string_view auth) const {
  // Encryption comes first, so a failure in it leaves the disk untouched.
  auto [keyjson, err] = EncryptKey(k, auth, scryptN, scryptP, random);
  if (err) return err;
  auto [tmpName, werr] = writeTemporaryKeyFile(filename, keyjson);
  if (werr) return werr;
  // The read-back runs the derivation a second time, and under limits, whereas writing used
  // kWriteLimits. The store's limits must therefore admit its own scryptN and scryptP, or every
  // verified StoreKey fails here.
  if (!skipKeyFileVerification) {
    // The file is read back as a new reader would see it, before it can
    // replace anything.
    if (Error gerr = GetKey(k.Address, tmpName, auth).second) {
      return Errorf(
          "An error was encountered when saving and verifying the keystore file. \n"
          "This indicates that the keystore is corrupted. \n"
          "The corrupted file is stored at \n{}\n"
          "Please file a ticket at:\n\n{}.The error was : {}",
          tmpName, kReportPointer, gerr);
    }
  }
  // The target changes only in this last step, after each earlier error has already returned.
  return replaceKeyFile(tmpName, filename);
}

}  // namespace state::accounts::keystore
