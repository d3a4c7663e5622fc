// Hash, Address and the other fixed-width byte values passed around the system.
//
// All are plain values: copied on assignment, compared bytewise (unsigned,
// first byte first), usable as std::map / std::unordered_map keys. Each has
// `kLength`, `data()`, `size()`, `Bytes()` (an owned copy) and `View()` (a
// view valid while the value lives); code that treats "any type with kLength
// and data()" as a fixed byte array relies on those two names.
//
// Text forms: Hash prints as "0x" + 64 lower-case digits; Address prints with
// the mixed-case checksum from Hex()/String() but writes lower case in its
// text and JSON forms. With {fmt}, "{}" / "{:x}" print the bare lower-case
// digits, "{:X}" upper case, "{:d}" the bracketed decimal byte list ("{:o}",
// "{:b}" in octal and binary) and "{:s}" the raw bytes.
//
// Strict readers (UnmarshalText, UnmarshalJSON) fail with the hexutil errors
// and leave the receiver unchanged; lenient constructors (HexToHash, ...)
// never fail.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"

namespace state::common {

using errors::Error;

inline constexpr size_t kHashLength = 32;
inline constexpr size_t kAddressLength = 20;
// Bytes of a block number inside database keys.
inline constexpr size_t kBlockNumberLength = 8;
// Bytes of an account incarnation inside database keys.
inline constexpr size_t kIncarnationLength = 8;

namespace detail {

// The storage and byte access shared by the fixed-width values. D is the
// derived type, so that values of different types never compare.
template <class D, size_t N>
class FixedBytes {
 public:
  static constexpr size_t kLength = N;

  constexpr FixedBytes() = default;
  constexpr explicit FixedBytes(const std::array<uint8_t, N>& b) : b_(b) {}

  uint8_t* data() { return b_.data(); }
  const uint8_t* data() const { return b_.data(); }
  static constexpr size_t size() { return N; }
  uint8_t& operator[](size_t i) { return b_[i]; }
  const uint8_t& operator[](size_t i) const { return b_[i]; }
  const uint8_t* begin() const { return b_.data(); }
  const uint8_t* end() const { return b_.data() + N; }

  // An owned copy of the N bytes.
  std::vector<uint8_t> Bytes() const { return {b_.begin(), b_.end()}; }
  // The N bytes in place; valid while this value lives.
  std::span<const uint8_t> View() const { return b_; }
  const std::array<uint8_t, N>& Array() const { return b_; }

  // Writes b right-aligned: a longer b is cut to its last N bytes; bytes left
  // of a shorter b keep their values.
  void SetBytes(std::span<const uint8_t> b) {
    if (b.size() > N) b = b.subspan(b.size() - N);
    if (!b.empty()) std::memcpy(b_.data() + (N - b.size()), b.data(), b.size());
  }

  friend bool operator==(const D& a, const D& b) { return a.b_ == b.b_; }
  friend std::strong_ordering operator<=>(const D& a, const D& b) { return a.b_ <=> b.b_; }

 private:
  std::array<uint8_t, N> b_{};
};

template <class T>
struct FixedBytesHash {
  size_t operator()(const T& v) const noexcept {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(v.data()), T::kLength));
  }
};

}  // namespace detail

// 32 bytes; byte 0 is the most significant when read as a big-endian number.
class Hash : public detail::FixedBytes<Hash, kHashLength> {
 public:
  using FixedBytes::FixedBytes;

  // The non-negative integer whose big-endian bytes are these.
  math::BigInt Big() const;
  // "0x" + 64 lower-case digits.
  std::string Hex() const;
  std::string String() const { return Hex(); }
  // First 3 bytes, U+2026, last 3 bytes, lower case, no prefix.
  std::string TerminalString() const;

  // The Hex() text.
  std::string MarshalText() const { return Hex(); }
  // Fixed-length text reader with the type name "Hash".
  Error UnmarshalText(std::string_view input);
  // The text form as a JSON string value.
  std::string MarshalJSON() const;
  // Fixed-length JSON reader (raw JSON value) with the type name "common.Hash".
  Error UnmarshalJSON(std::string_view input);

  // A pseudo-random value for property tests: m is drawn from 0..31, bytes
  // 31 down to m+1 get the low byte of a 32-bit draw, bytes 0..m keep this
  // value's bytes. This value is not changed.
  Hash Generate(std::mt19937_64& rand) const;
};

// 20 bytes.
class Address : public detail::FixedBytes<Address, kAddressLength> {
 public:
  using FixedBytes::FixedBytes;

  // "0x" + 40 digits in the mixed-case checksum form: a letter is upper case
  // when the matching nibble of the Keccak-256 of the lower-case digits is 8
  // or more.
  std::string Hex() const;
  std::string String() const { return Hex(); }
  // 12 zero bytes followed by the address.
  common::Hash Hash() const;

  // "0x" + 40 lower-case digits (no checksum).
  std::string MarshalText() const;
  // Fixed-length text reader with the type name "Address".
  Error UnmarshalText(std::string_view input);
  std::string MarshalJSON() const;
  // Fixed-length JSON reader with the type name "common.Address".
  Error UnmarshalJSON(std::string_view input);
};

// The bytes of an Address whose text form has no "0x": written as 40 bare
// lower-case digits, read with or without the prefix. Genesis allocation keys.
class UnprefixedAddress : public detail::FixedBytes<UnprefixedAddress, kAddressLength> {
 public:
  using FixedBytes::FixedBytes;
  explicit UnprefixedAddress(const Address& a) : FixedBytes(a.Array()) {}
  explicit operator Address() const { return Address(Array()); }

  std::string MarshalText() const;
  // Unprefixed fixed-length reader with the type name "UnprefixedAddress".
  Error UnmarshalText(std::string_view input);
};

// 64 bytes whose layout belongs to its users (touched storage items).
class StorageKey : public detail::FixedBytes<StorageKey, 64> {
 public:
  using FixedBytes::FixedBytes;
};

// Lists sortable in ascending bytewise order (std::sort with operator< gives
// the same order as Less).
template <class T>
class SortableList : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  size_t Len() const { return this->size(); }
  bool Less(size_t i, size_t j) const { return (*this)[i] < (*this)[j]; }
  void Swap(size_t i, size_t j) { std::swap((*this)[i], (*this)[j]); }
};
using Hashes = SortableList<Hash>;
using StorageKeys = SortableList<StorageKey>;

// b right-aligned: zero-filled on the left when shorter, its last 32 bytes when longer.
Hash BytesToHash(std::span<const uint8_t> b);
// BytesToHash of the magnitude of x (sign ignored, low-order 32 bytes kept).
Hash BigToHash(const math::BigInt& x);
// BytesToHash(FromHex(s)): lenient, never fails.
Hash HexToHash(std::string_view s);
Address BytesToAddress(std::span<const uint8_t> b);
Address BigToAddress(const math::BigInt& x);
Address HexToAddress(std::string_view s);

// nlohmann-json hooks: the JSON forms above; from_json throws
// hexutil::JSONError and leaves the value unchanged on failure.
void to_json(nlohmann::json& j, const Hash& h);
void from_json(const nlohmann::json& j, Hash& h);
void to_json(nlohmann::json& j, const Address& a);
void from_json(const nlohmann::json& j, Address& a);
void to_json(nlohmann::json& j, const UnprefixedAddress& a);
void from_json(const nlohmann::json& j, UnprefixedAddress& a);

namespace detail {
// Writes b under the formatter verb: 'x'/'X' hex digits, 'd'/'o'/'b' the
// bracketed list of byte values in that base, 's' the raw bytes, 'q' the raw
// bytes as a double-quoted escaped string.
std::string FormatBytes(std::span<const uint8_t> b, char verb);
}  // namespace detail

}  // namespace state::common

template <>
struct std::hash<state::common::Hash> : state::common::detail::FixedBytesHash<state::common::Hash> {
};
template <>
struct std::hash<state::common::Address>
    : state::common::detail::FixedBytesHash<state::common::Address> {};
template <>
struct std::hash<state::common::UnprefixedAddress>
    : state::common::detail::FixedBytesHash<state::common::UnprefixedAddress> {};
template <>
struct std::hash<state::common::StorageKey>
    : state::common::detail::FixedBytesHash<state::common::StorageKey> {};

namespace state::common::detail {

// Prints a value as a plain byte string under the directive's type alone;
// flags, width and precision are dropped.
struct BytesFormatter {
  char verb = 'x';
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    for (; it != ctx.end() && *it != '}'; ++it) {
      char c = *it;
      if (c == 'x' || c == 'X' || c == 'd' || c == 'o' || c == 'b' || c == 's' || c == 'q') {
        verb = c;
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        throw fmt::format_error("unsupported format for a byte value");
      }
    }
    return it;
  }
  template <class Ctx>
  auto format(std::span<const uint8_t> b, Ctx& ctx) const {
    std::string s = FormatBytes(b, verb);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};

}  // namespace state::common::detail

template <>
struct fmt::formatter<state::common::Hash> : state::common::detail::BytesFormatter {
  template <class Ctx>
  auto format(const state::common::Hash& h, Ctx& ctx) const {
    return BytesFormatter::format(h.View(), ctx);
  }
};
template <>
struct fmt::formatter<state::common::Address> : state::common::detail::BytesFormatter {
  template <class Ctx>
  auto format(const state::common::Address& a, Ctx& ctx) const {
    return BytesFormatter::format(a.View(), ctx);
  }
};
