// Import of presale wallets: a JSON file of its own format whose seed,
// encrypted with the wallet's password, gives the private key.
//
//   {"encseed":"<hex: 16-byte IV || AES-128-CBC(seed, PKCS#7)>",
//    "ethaddr":"<40 lower-case hex>","email":"...","btcaddr":"..."}
//   aes key = PBKDF2-HMAC-SHA-256(password, salt = password, 2000 rounds, 16 bytes)
//   scalar  = Keccak-256(seed)
// Member names match without regard to case; email and btcaddr are read and
// not used.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "accounts/accounts.h"
#include "accounts/keystore/key.h"
#include "accounts/keystore/random_source.h"

namespace state::accounts::keystore {

struct preSaleKeyJSON {
  std::string EncSeed;
  std::string EthAddr;
  std::string Email;
  std::string BtcAddr;
};

// The key of a presale file. Errors: the JSON reader's; "invalid hex in
// encSeed"; "invalid encSeed, too short" (under 16 bytes); aesCBCDecrypt's
// (ErrDecrypt for bad padding); "presale: the decrypted seed gives no valid
// secp256k1 private key". When the key's address (40 lower-case hex) differs
// from ethaddr, the key comes back with "decrypted addr '%s' not equal to
// expected addr '%s'" (the key's address first). The key has no Id.
std::pair<KeyPtr, Error> decryptPreSaleKey(std::string_view fileContent, std::string_view password);

// decryptPreSaleKey (any error: an empty account, no key), a fresh random
// UUID for the key, and StoreKey with the same password at ks's JoinPath of
// keyFileName. Returns the account (scheme "keystore", the file's full path),
// the key and StoreKey's error; on that error the account and key come back
// with it.
std::tuple<Account, KeyPtr, Error> importPreSaleKey(const keyStore& ks, std::string_view keyJSON,
                                                    std::string_view password,
                                                    const RandomSource& random = SystemRandom());

}  // namespace state::accounts::keystore
