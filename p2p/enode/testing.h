// Test support: the public example record and its key, and signing records
// with the "v4" scheme.
#pragma once

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/keccak/keccak.h"
#include "p2p/enode/schemes.h"
#include "p2p/enr/record.h"

namespace state::p2p::enode::testing {

inline constexpr const char* kExampleKey =
    "b71c71a67e1177ad4e901695e1b4b9ee17ae16c6668d313eac2f96dbcda3f291";
inline constexpr const char* kExampleText =
    "enr:-"
    "IS4QHCYrYZbAKWCBRlAy5zzaDZXJBGkcnh4MHcBFZntXNFrdvJjX04jRzjzCBOonrkTfj499SZuOh8R33Ls8RRcy5wB"
    "gmlkgnY0gmlwhH8AAAGJc2VjcDI1NmsxoQPKY0yuDUmstAHYpMa2_oxVtw0RW_QAdpzBQA8yWM0xOIN1ZHCCdl8";
inline constexpr const char* kExampleID =
    "a448f24c6d18e575453db13171562b71999873db5b286df957af199ec94617f7";

inline crypto::PrivateKey ExampleKey() { return crypto::HexToECDSA(kExampleKey).first; }

// Keccak-256 of r's content, as the "v4" scheme signs it.
inline crypto::keccak::Digest256 ContentHash(const enr::Record& r) {
  std::vector<rlp::RawValue> el;
  r.AppendElements(el);
  return crypto::Keccak256(rlp::EncodeToBytes(el).first);
}

// Sets "id" "v4" and the key, signs the content with key and installs the
// 64-byte signature with SetSig; the error of SetSig.
inline Error SignV4(enr::Record& r, const crypto::PrivateKey& key) {
  r.Set(enr::ID{"v4"});
  r.Set(Secp256k1{key.Public});
  auto [sig, err] = crypto::Sign(ContentHash(r), key);
  if (err) return err;
  sig.resize(64);  // R || S without the recovery byte
  return r.SetSig(&TheV4ID(), sig);
}

}  // namespace state::p2p::enode::testing
