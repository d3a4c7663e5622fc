// Constructors, conversions and text forms of Hash, Address and UnprefixedAddress.
#include "common/types.h"

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "common/errors/quote.h"
#include "common/hexutil/hexutil.h"
#include "common/hexutil/json.h"
#include "crypto/keccak/keccak.h"

namespace state::common {

namespace {

// Names the hexutil readers put to their errors. Hash and Address have one for text and another
// for JSON; UnprefixedAddress uses the same one for both.
constexpr std::string_view kHashText = "Hash";
constexpr std::string_view kHashJSON = "common.Hash";
constexpr std::string_view kAddressText = "Address";
constexpr std::string_view kAddressJSON = "common.Address";
constexpr std::string_view kUnprefixedText = "UnprefixedAddress";

// Shared by BigToHash and BigToAddress; the span tells FillBytes how many bytes to fill, 32 or 20.
template <class T>
T BigTo(const math::BigInt& x) {
  T v;
  x.FillBytes(std::span<uint8_t>(v.data(), T::kLength));
  return v;
}

// The JSON rule over a parsed value, read by the fixed-length text reader.
void FixedFromJSON(const nlohmann::json& j, std::string_view type, std::span<uint8_t> out) {
  // The text is decoded only if j gave one, so the first error is the one reported. The from_json
  // hooks return void, which leaves an exception as their way to fail.
  auto [text, err] = hexutil::JSONStringText(j, type);
  if (!err) err = hexutil::WrapTypeError(hexutil::UnmarshalFixedText(type, text, out), type);
  hexutil::ThrowIfError(err);
}

}  // namespace

math::BigInt Hash::Big() const { return math::BigInt::FromBytes(View()); }

std::string Hash::Hex() const { return hexutil::Encode(View()); }

std::string Hash::TerminalString() const {
  const uint8_t* b = data();
  // For the bytes 1, 2, ... 32 this gives "010203…1e1f20".
  return Bytes2Hex(std::span(b, 3)) + "\u2026" + Bytes2Hex(std::span(b + kLength - 3, 3));
}

Error Hash::UnmarshalText(std::string_view input) {
  return hexutil::UnmarshalFixedText(kHashText, input, std::span(data(), kLength));
}

std::string Hash::MarshalJSON() const { return hexutil::detail::Quote(Hex()); }

Error Hash::UnmarshalJSON(std::string_view input) {
  return hexutil::UnmarshalFixedJSON(kHashJSON, input, std::span(data(), kLength));
}

Hash Hash::Generate(std::mt19937_64& rand) const {
  // 63-bit draws, as the random sources of property tests give them.
  auto draw63 = [&rand] { return rand() >> 1; };
  // Works on a copy. With m = 29 only bytes 31 and 30 are redrawn, in that order; with m = 31 none
  // are, and byte 0 is kept for every m. The order of draws decides what a given seed produces.
  Hash h = *this;
  size_t m = static_cast<size_t>(draw63() % kLength);
  for (size_t i = kLength - 1; i > m; --i) {
    uint32_t v = static_cast<uint32_t>(draw63() >> 31);
    h[i] = static_cast<uint8_t>(v);
  }
  return h;
}

std::string Address::Hex() const {
  std::string digits = Bytes2Hex(View());
  // The digest covers the 40 ASCII digits without "0x", not the 20 address bytes. It is taken
  // before any letter is raised, since the capitals depend on it.
  auto sum = crypto::keccak::Keccak256(digits);
  for (size_t i = 0; i < digits.size(); ++i) {
    // Digit i pairs with nibble i of the digest, high half first: digit 4 uses the high half of
    // sum[2], digit 5 its low half.
    uint8_t nibble = i % 2 == 0 ? sum[i / 2] >> 4 : sum[i / 2] & 0xf;
    // Letters lie above '9' in ASCII, so decimal digits stay as they are. A 'c' with nibble 9
    // becomes 'C'; with nibble 7 it stays.
    if (digits[i] > '9' && nibble >= 8) digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
  }
  return "0x" + digits;
}

common::Hash Address::Hash() const { return BytesToHash(View()); }

std::string Address::MarshalText() const { return hexutil::Encode(View()); }

Error Address::UnmarshalText(std::string_view input) {
  return hexutil::UnmarshalFixedText(kAddressText, input, std::span(data(), kLength));
}

// Quotes MarshalText and not Hex, whose checksum capitals would otherwise reach the JSON form.
std::string Address::MarshalJSON() const { return hexutil::detail::Quote(MarshalText()); }

Error Address::UnmarshalJSON(std::string_view input) {
  return hexutil::UnmarshalFixedJSON(kAddressJSON, input, std::span(data(), kLength));
}

std::string UnprefixedAddress::MarshalText() const { return Bytes2Hex(View()); }

Error UnprefixedAddress::UnmarshalText(std::string_view input) {
  return hexutil::UnmarshalFixedUnprefixedText(kUnprefixedText, input, std::span(data(), kLength));
}

// SetBytes leaves the bytes to the left of a short input alone, so the zero padding comes from the
// fresh Hash. The input 01 02 lands in bytes 30 and 31.
Hash BytesToHash(std::span<const uint8_t> b) {
  Hash h;
  h.SetBytes(b);
  return h;
}

Hash BigToHash(const math::BigInt& x) { return BigTo<Hash>(x); }

Hash HexToHash(std::string_view s) { return BytesToHash(FromHex(s)); }

// A 32-byte input keeps its last 20 bytes, so this undoes Address::Hash().
Address BytesToAddress(std::span<const uint8_t> b) {
  Address a;
  a.SetBytes(b);
  return a;
}

Address BigToAddress(const math::BigInt& x) { return BigTo<Address>(x); }

Address HexToAddress(std::string_view s) { return BytesToAddress(FromHex(s)); }

// Assigns the bare text because the library adds the quotes when it writes a string; MarshalJSON
// here would quote twice.
void to_json(nlohmann::json& j, const Hash& h) { j = h.MarshalText(); }
void from_json(const nlohmann::json& j, Hash& h) {
  FixedFromJSON(j, kHashJSON, std::span(h.data(), Hash::kLength));
}
void to_json(nlohmann::json& j, const Address& a) { j = a.MarshalText(); }
void from_json(const nlohmann::json& j, Address& a) {
  FixedFromJSON(j, kAddressJSON, std::span(a.data(), Address::kLength));
}
void to_json(nlohmann::json& j, const UnprefixedAddress& a) { j = a.MarshalText(); }
void from_json(const nlohmann::json& j, UnprefixedAddress& a) {
  // The unprefixed form has no JSON reader of its own: its text reader applies.
  auto [text, err] = hexutil::JSONStringText(j, kUnprefixedText);
  if (!err) err = hexutil::WrapTypeError(a.UnmarshalText(text), kUnprefixedText);
  hexutil::ThrowIfError(err);
}

namespace detail {

std::string FormatBytes(std::span<const uint8_t> b, char verb) {
  switch (verb) {
    case 'X': {
      std::string s = Bytes2Hex(b);
      for (char& c : s) {
        // Decimal digits sort below 'a' and pass unchanged.
        if (c >= 'a') c = static_cast<char>(c - 'a' + 'A');
      }
      return s;
    }
    case 'd':
    case 'o':
    case 'b': {
      std::string s = "[";
      for (size_t i = 0; i < b.size(); ++i) {
        if (i != 0) s.push_back(' ');
        // The bytes 1 and 16 give "[1 16]", "[1 20]" or "[1 10000]" for 'd', 'o' and 'b'; no bytes
        // give "[]".
        s += verb == 'd'   ? fmt::format("{:d}", b[i])
             : verb == 'o' ? fmt::format("{:o}", b[i])
                           : fmt::format("{:b}", b[i]);
      }
      s.push_back(']');
      return s;
    }
    case 's':
      // The length is passed along, so zero bytes inside the value are kept.
      return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    case 'q':
      return errors::Quote(
          std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    // Takes 'x', the verb BytesFormatter starts with; its parse refuses letters that have no form
    // here.
    default:
      return Bytes2Hex(b);
  }
}

}  // namespace detail

}  // namespace state::common
