// Keys: wiping, the plain JSON form and the making of new keys.
#include "accounts/keystore/key.h"

#include <gmp.h>

#include "accounts/json_fields.h"
#include "accounts/keystore/hex.h"
#include "accounts/keystore/key_file.h"
#include "accounts/keystore/uuid.h"
#include "common/bytes.h"
#include "crypto/crypto.h"

namespace state::accounts::keystore {

namespace {

constexpr std::string_view kPlainRecord = "the plain key";

// Overwrites the text of a string member in place before the document dies.
void WipeString(nlohmann::json* v) {
  // A missing member or a value of another type has no text to wipe; a string keeps its length.
  if (v != nullptr && v->is_string()) {
    std::string& s = v->get_ref<std::string&>();
    crypto::zeroBytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size()));
  }
}

}  // namespace

void zeroKey(crypto::PrivateKey& key) {
  mpz_ptr d = key.D.mpz().get_mpz_t();
  const mp_size_t limbs = static_cast<mp_size_t>(mpz_size(d));
  // A zero scalar uses no limbs, and mpz_limbs_modify requires a count above 0; a key wiped for
  // the second time also takes this path.
  if (limbs > 0) {
    mp_limb_t* p = mpz_limbs_modify(d, limbs);
    crypto::zeroBytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(p),
                                         static_cast<size_t>(limbs) * sizeof(mp_limb_t)));
  }
  // Setting the size to 0 makes the number read as zero while it keeps its limb memory, so the
  // zeros stay where the secret was.
  mpz_limbs_finish(d, 0);
}

Key& Key::operator=(Key&& o) noexcept {
  // Without this check, assigning a key to itself would wipe the only scalar it has.
  if (this != &o) {
    // The old scalar is wiped before the move, so whatever the move does with its limbs, they no
    // longer hold a secret.
    zeroKey(PrivateKey);
    Id = std::move(o.Id);
    Address = o.Address;
    PrivateKey = std::move(o.PrivateKey);
  }
  return *this;
}

std::string Key::MarshalJSON() const {
  // Built in one buffer of the final size: a growing string would leave
  // copies of the secret in the memory it gives back.
  const std::string id = UUIDTextOf(Id);
  std::string out;
  out.reserve(120 + id.size());
  out.append("{\"address\":\"").append(fmt::format("{:x}", Address)).append("\",\"privatekey\":\"");
  uint8_t d[32];
  PrivateKey.D.FillBytes(d);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t b : d) {
    // High half first: byte 0x7a gives "7a". Two digits for each of the 32 bytes keep leading
    // zeros, so the text has 64 digits for any scalar.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  crypto::zeroBytes(d);
  out.append("\",\"id\":\"").append(id).append("\",\"version\":").append(std::to_string(version));
  out.push_back('}');
  return out;
}

Error Key::UnmarshalJSON(std::string_view input) {
  auto [doc, err] = ParseJSON(input);
  if (err) return err;
  // Its destructor runs on every return below, on error and on success. It is declared after doc
  // and so dies before it, while the strings it overwrites still exist.
  struct Wipe {
    nlohmann::json& doc;
    ~Wipe() {
      if (doc.is_object()) {
        for (auto& member : doc.items()) WipeString(&member.value());
      }
    }
  } wipe{doc};
  if (!doc.is_object()) return TypeError(kPlainRecord, doc, "an object");

  std::string address, id;
  int64_t fileVersion = 0;
  if (Error e = ReadStringMember(doc, "address", kPlainRecord, address)) return e;
  // A missing or null secret passes this check; secretHex then stays empty and HexToECDSA rejects
  // it for its length.
  const nlohmann::json* secret = FindMember(doc, "privatekey");
  if (secret != nullptr && !secret->is_null() && !secret->is_string()) {
    return TypeError("member \"privatekey\" of the plain key", *secret, "a string");
  }
  if (Error e = ReadStringMember(doc, "id", kPlainRecord, id)) return e;
  if (Error e = ReadIntMember(doc, "version", kPlainRecord, fileVersion)) return e;

  Id = UUIDBytesOf(id);
  auto [addressBytes, herr] = DecodeHex(address);
  if (herr) return common::errors::Errorf("invalid hex in \"address\": {}", herr);
  std::string_view secretHex;
  // A view into the document's own string, which wipe overwrites on return; a std::string here
  // would be another copy of the secret to wipe.
  if (secret != nullptr && secret->is_string()) secretHex = secret->get_ref<const std::string&>();
  auto [key, kerr] = crypto::HexToECDSA(secretHex);
  if (kerr) return kerr;
  // Every step that can fail is done, so the address and the scalar change together or not at all.
  Address = common::BytesToAddress(addressBytes);
  zeroKey(PrivateKey);
  PrivateKey = std::move(key);
  return {};
}

KeyPtr newKeyFromECDSA(crypto::PrivateKey privateKey, const RandomSource& random) {
  UUID id = NewRandomUUID(random);
  common::Address address = crypto::PubkeyToAddress(privateKey.Public);
  return std::make_unique<Key>(std::vector<uint8_t>(id.begin(), id.end()), address,
                               std::move(privateKey));
}

std::pair<KeyPtr, Error> newKey(const RandomSource& random) {
  auto [privateKey, err] = crypto::GenerateKey(random);
  if (err) return {nullptr, err};
  return {newKeyFromECDSA(std::move(privateKey), random), Error()};
}

std::tuple<KeyPtr, Account, Error> storeNewKey(const keyStore& ks, const RandomSource& random,
                                               std::string_view auth) {
  auto [key, err] = newKey(random);
  if (err) return {nullptr, Account(), err};
  Account a{key->Address, accounts::URL{std::string(KeyStoreScheme),
                                        ks.JoinPath(keyFileName(key->Address))}};
  if (Error serr = ks.StoreKey(a.URL.Path, *key, auth)) {
    zeroKey(key->PrivateKey);
    return {nullptr, a, serr};
  }
  return {std::move(key), a, Error()};
}

}  // namespace state::accounts::keystore
