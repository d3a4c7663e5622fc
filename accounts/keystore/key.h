// The key of one account, its plain JSON form, the making of new keys and
// the storage interface through which the key store reads and writes key
// files.
//
// Plain JSON form (compact, members in this order):
//   {"address":"<40 hex>","privatekey":"<64 hex>","id":"<uuid or empty>","version":3}
// It holds the secret in the clear: it is for tests and tools that handle it
// as such, never for a log line or an error text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "accounts/accounts.h"
#include "accounts/keystore/random_source.h"
#include "common/errors/error.h"
#include "common/types.h"
#include "crypto/keys.h"

namespace state::accounts::keystore {

using common::errors::Error;

// The URL scheme of key-store accounts.
inline constexpr std::string_view KeyStoreScheme = "keystore";

// The version written into key files and the plain form.
inline constexpr int64_t version = 3;

// Overwrites every limb of the private scalar with zeros in place; the
// scalar reads as zero afterwards. The public point is not secret and stays.
// Out of reach: copies the big-integer library made of the scalar while it
// computed, and the passphrase texts callers hold.
void zeroKey(crypto::PrivateKey& key);

// One account's key. Owns its private key and wipes the scalar when it dies
// (zeroKey), so a key dropped on any path leaves no secret in its memory.
// Move-only: a copy would be a second secret to wipe.
struct Key {
  // A UUID: 16 bytes when valid; empty when a file's "id" was no UUID.
  std::vector<uint8_t> Id;
  // The address of PrivateKey's public point.
  common::Address Address;
  crypto::PrivateKey PrivateKey;

  Key() = default;
  Key(std::vector<uint8_t> id, const common::Address& address, crypto::PrivateKey key)
      : Id(std::move(id)), Address(address), PrivateKey(std::move(key)) {}
  Key(Key&&) noexcept = default;
  Key& operator=(Key&& o) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { zeroKey(PrivateKey); }

  // The plain JSON form (top of this file). The text holds the secret: the
  // caller wipes it when done.
  std::string MarshalJSON() const;

  // Fills the key from a plain JSON text. Member names match without regard
  // to case; "version" may be any integer or absent. Steps and errors: the
  // JSON reader's; Id from "id" (a text that is no UUID gives an empty Id,
  // and Id is replaced even when a later step fails); "address" as hex (the
  // decoder's error); "privatekey" through crypto::HexToECDSA (its errors).
  // Address takes the last 20 bytes of a longer value and right-aligns a
  // shorter one; it is not compared with the key. Address and PrivateKey
  // change only when every step succeeds.
  Error UnmarshalJSON(std::string_view input);
};

using KeyPtr = std::unique_ptr<Key>;

// The storage of key files. Implementations are safe to call from several
// threads at once for different files.
class keyStore {
 public:
  virtual ~keyStore() = default;
  // Reads and decrypts the key file filename; the key must belong to addr.
  virtual std::pair<KeyPtr, Error> GetKey(const common::Address& addr, const std::string& filename,
                                          std::string_view auth) const = 0;
  // The full path of filename in the key directory.
  virtual std::string JoinPath(const std::string& filename) const = 0;
  // Encrypts k with auth and writes it to filename, atomically.
  virtual Error StoreKey(const std::string& filename, const Key& k, std::string_view auth) const = 0;
};

// A key holding privateKey (taken over, not copied), its address and a fresh
// random UUID from random (a failing source stops the process).
KeyPtr newKeyFromECDSA(crypto::PrivateKey privateKey, const RandomSource& random = SystemRandom());

// A new secp256k1 key drawn from random, wrapped by newKeyFromECDSA (whose
// UUID comes from the same source). Errors: the source's.
std::pair<KeyPtr, Error> newKey(const RandomSource& random = SystemRandom());

// Makes a key from random, names its file (keyFileName in ks's directory) and
// stores it with auth. Returns the key, its account (scheme "keystore", the
// file's full path) and no error; when storing fails, no key (its scalar
// wiped), the account and the storage's error; when the source fails, no
// key, an empty account and the source's error.
std::tuple<KeyPtr, Account, Error> storeNewKey(const keyStore& ks, const RandomSource& random,
                                               std::string_view auth);

}  // namespace state::accounts::keystore
