// The hashing encoding of an Account: the RLP list [nonce, balance, root,
// code hash (, storage size)].
#include <fmt/format.h>

#include <cstring>
#include <string>
#include <string_view>

#include "core/types/accounts/account.h"
#include "core/types/accounts/big_endian.h"

namespace state::core::types::accounts {
namespace {

using common::errors::Errorf;

constexpr size_t kHashItem = 1 + Hash::kLength;

size_t BalanceLength(const BigInt& b) { return b.Sign() > 0 ? (b.BitLen() + 7) / 8 : 0; }

// Bytes of the length-of-length of a long RLP header for n payload bytes.
size_t LongLength(uint64_t n) { return detail::MinimalLength(n); }

// Length of an RLP string item of n data bytes whose value is `single` when
// n == 1 (a single byte below 0x80 is its own item).
size_t StringItemLength(size_t n, uint8_t first) {
  if (n == 1 && first < 0x80) return 1;
  return n <= 55 ? 1 + n : 1 + LongLength(n) + n;
}

size_t UintItemLength(uint64_t v) {
  const size_t n = detail::MinimalLength(v);
  return StringItemLength(n, static_cast<uint8_t>(v));
}

size_t BalanceItemLength(const BigInt& b) {
  const size_t n = BalanceLength(b);
  return StringItemLength(n, n == 1 ? static_cast<uint8_t>(b.Uint64()) : 0);
}

size_t PayloadLength(const Account& a) {
  size_t p = UintItemLength(a.Nonce) + BalanceItemLength(a.Balance) + 2 * kHashItem;
  if (a.HasStorageSize) p += UintItemLength(a.StorageSize);
  return p;
}

// Writes a header of `base` (0x80 string, 0xc0 list) for n bytes; returns its length.
size_t PutHeader(uint8_t* out, uint8_t base, uint64_t n) {
  if (n <= 55) {
    out[0] = static_cast<uint8_t>(base + n);
    return 1;
  }
  const size_t m = detail::PutMinimal(out + 1, n);
  out[0] = static_cast<uint8_t>(base + 55 + m);
  return 1 + m;
}

size_t PutUintItem(uint8_t* out, uint64_t v) {
  if (v != 0 && v < 0x80) {
    out[0] = static_cast<uint8_t>(v);
    return 1;
  }
  out[0] = static_cast<uint8_t>(0x80 + detail::MinimalLength(v));
  return 1 + detail::PutMinimal(out + 1, v);
}

size_t PutBalanceItem(uint8_t* out, const BigInt& b) {
  const size_t n = BalanceLength(b);
  if (n == 1 && b.Uint64() < 0x80) {
    out[0] = static_cast<uint8_t>(b.Uint64());
    return 1;
  }
  const size_t h = PutHeader(out, 0x80, n);
  b.FillBytes(std::span<uint8_t>(out + h, n));
  return h + n;
}

// One RLP header as the plain reader sees it.
struct Header {
  size_t prefix = 0;  // header bytes
  uint64_t data = 0;  // payload bytes (0 for a single byte below 0x80)
  bool list = false;
  bool complete = true;  // false when the length bytes run past the input
};

// REQUIRES: !b.empty().
Header ReadHeader(std::span<const uint8_t> b) {
  Header h;
  const uint8_t c = b[0];
  h.list = c >= 0xc0;
  if (c < 0x80) {
    h.prefix = 1;
  } else if (c <= 0xb7 || (c >= 0xc0 && c <= 0xf7)) {
    h.prefix = 1;
    h.data = c - (h.list ? 0xc0 : 0x80);
  } else {
    const size_t m = c - (h.list ? 0xf7 : 0xb7);
    h.prefix = 1 + m;
    if (b.size() < h.prefix) {
      h.complete = false;
      return h;
    }
    for (size_t i = 1; i <= m; ++i) h.data = (h.data << 8) | b[i];
  }
  return h;
}

std::string Hex(std::span<const uint8_t> b) {
  std::string s;
  s.reserve(2 * b.size());
  for (uint8_t c : b) fmt::format_to(std::back_inserter(s), "{:02x}", c);
  return s;
}

}  // namespace

size_t Account::EncodingLengthForHashing() const {
  const size_t p = PayloadLength(*this);
  return p <= 55 ? 1 + p : 1 + LongLength(p) + p;
}

void Account::EncodeForHashing(std::span<uint8_t> buffer) const {
  uint8_t* out = buffer.data();
  out += PutHeader(out, 0xc0, PayloadLength(*this));
  out += PutUintItem(out, Nonce);
  out += PutBalanceItem(out, Balance);
  for (const Hash* h : {&Root, &CodeHash}) {
    *out++ = 0x80 + Hash::kLength;
    std::memcpy(out, h->data(), Hash::kLength);
    out += Hash::kLength;
  }
  if (HasStorageSize) PutUintItem(out, StorageSize);
}

Error Account::DecodeForHashing(std::span<const uint8_t> enc) {
  if (enc.empty()) return common::errors::New("malformed RLP for Account(): empty input");
  const Header outer = ReadHeader(enc);
  if (!outer.complete || outer.prefix > enc.size() || outer.data != enc.size() - outer.prefix) {
    return Errorf(
        "malformed RLP for Account({}): prefixLength({}) + dataLength({}) != sliceLength({})",
        Hex(enc), outer.prefix, outer.data, enc.size());
  }
  if (!outer.list) {
    return Errorf("encoding of Account should be RLP struct, got byte array: {}", Hex(enc));
  }
  Initialised = true;
  Nonce = 0;
  Balance = BigInt();
  Root = emptyRoot;
  CodeHash = emptyCodeHash;
  StorageSize = 0;
  HasStorageSize = false;

  size_t pos = outer.prefix;
  // The data of the next item, or the field's error. first_byte_only: the
  // overrun message shows only the item's first byte.
  auto item = [&](std::string_view name, bool first_byte_only,
                  std::span<const uint8_t>& data) -> Error {
    const std::span<const uint8_t> rest = enc.subspan(pos);
    const Header h = ReadHeader(rest);
    if (h.list) {
      const uint64_t whole = h.complete ? h.prefix + h.data : rest.size();
      return Errorf("encoding of Account.{} should be byte array, got RLP struct: {}", name,
                    Hex(rest.first(std::min<uint64_t>(whole, rest.size()))));
    }
    if ((name == "Root" || name == "CodeHash") && h.complete && h.data != Hash::kLength) {
      return Errorf("encoding of Account.{} should have size 32, got {}", name, h.data);
    }
    if (!h.complete || h.prefix > rest.size() || h.data > rest.size() - h.prefix) {
      return Errorf(
          "malformed RLP for Account.{}({}): prefixLength({}) + dataLength({}) >= "
          "sliceLength({})",
          name, Hex(first_byte_only ? rest.first(1) : rest), h.prefix, h.complete ? h.data : 0,
          rest.size());
    }
    // A single byte below 0x80 is its own value.
    data = h.prefix == 1 && rest[0] < 0x80 ? rest.first(1) : rest.subspan(h.prefix, h.data);
    pos += h.prefix + h.data;
    return {};
  };
  auto as_uint = [](std::span<const uint8_t> d) {
    uint64_t v = 0;
    for (uint8_t c : d) v = (v << 8) | c;  // only the last 8 bytes remain
    return v;
  };

  std::span<const uint8_t> d;
  if (pos < enc.size()) {
    if (Error err = item("Nonce", false, d)) return err;
    Nonce = as_uint(d);
  }
  if (pos < enc.size()) {
    if (Error err = item("Balance", true, d)) return err;
    Balance = BigInt::FromBytes(d);
  }
  if (pos < enc.size()) {
    if (Error err = item("Root", true, d)) return err;
    std::memcpy(Root.data(), d.data(), Hash::kLength);
  }
  if (pos < enc.size()) {
    if (Error err = item("CodeHash", false, d)) return err;
    std::memcpy(CodeHash.data(), d.data(), Hash::kLength);
  }
  if (pos < enc.size()) {
    if (Error err = item("StorageSize", false, d)) return err;
    StorageSize = as_uint(d);
    HasStorageSize = true;
  }
  return {};
}

}  // namespace state::core::types::accounts
