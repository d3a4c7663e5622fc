// Keys and records for the trie's tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "core/types/accounts/account.h"
#include "crypto/keccak/keccak.h"

namespace state::trie::testkeys {

using Bytes = std::vector<uint8_t>;

// Bytewise order without the three-way vector comparison, which g++ 12 at -O3
// warns about.
struct BytesLess {
  bool operator()(const Bytes& a, const Bytes& b) const {
    size_t n = std::min(a.size(), b.size());
    int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c < 0 || (c == 0 && a.size() < b.size());
  }
};

// A 32-byte account key that starts with the given hex digits (an even
// count), zeros after them.
inline Bytes Key(std::string_view prefix) {
  Bytes k = common::FromHex(prefix);
  k.resize(32, 0);
  return k;
}

// A 64-byte storage key of the account key: the account key, then a slot key
// starting with the given hex digits.
inline Bytes Slot(const Bytes& account, std::string_view prefix) {
  Bytes k = account;
  Bytes s = Key(prefix);
  k.insert(k.end(), s.begin(), s.end());
  return k;
}

// The hex digits of a nibble path as the recording observer prints it: the
// path of the key's first n nibbles.
inline std::string PathOf(const Bytes& key, size_t n) {
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    uint8_t nib = i % 2 == 0 ? key[i / 2] >> 4 : key[i / 2] & 0x0f;
    out += '0';
    out += kDigits[nib];
  }
  return out;
}

inline core::types::accounts::Account Acc(uint64_t nonce, const Bytes& code = {}) {
  core::types::accounts::Account a;
  a.Initialised = true;
  a.Nonce = nonce;
  if (!code.empty()) a.CodeHash = common::Hash(crypto::keccak::Keccak256(code));
  return a;
}

}  // namespace state::trie::testkeys
