/*
 * Writes and reads the address entries. Writing first brings the address to the form its key
 * stands for and fails if there is none; reading goes through ReadAddress, where the entries
 * differ only in the lengths they accept and the error text.
 */
#include "p2p/enr/entries.h"

#include <string_view>

namespace state::p2p::enr {

namespace ip = common::ip;

namespace {

// Reads a byte string into value when it has a length ok accepts; else
// "<want>: <address>".
Error ReadAddress(rlp::Stream& s, ip::IP& value, bool (*ok)(size_t), std::string_view want) {
  // Decoded into a local first, so a failed decode or a refused length leaves value as it was.
  ip::IP b;
  if (Error err = s.Decode(&b)) return err;
  if (!ok(b.size())) return common::errors::Errorf("{}: {}", want, ip::String(b));
  value = std::move(b);
  return Error();
}

}  // namespace

Error IP::EncodeRLP(rlp::Writer& w) const {
  // ENRKey picks the key with the same To4 test, so 4 bytes go under "ip" and 16 under "ip6".
  if (auto v4 = ip::To4(value)) return rlp::Encode(w, *v4);
  if (value.size() == ip::IPv6len) return rlp::Encode(w, value);
  return common::errors::Errorf("invalid IP address: {}", ip::String(value));
}

Error IP::DecodeRLP(rlp::Stream& s) {
  return ReadAddress(
      s, value, [](size_t n) { return n == ip::IPv4len || n == ip::IPv6len; },
      "invalid IP address, want 4 or 16 bytes");
}

Error IPv4::EncodeRLP(rlp::Writer& w) const {
  if (auto v4 = ip::To4(value)) return rlp::Encode(w, *v4);
  return common::errors::Errorf("invalid IPv4 address: {}", ip::String(value));
}

Error IPv4::DecodeRLP(rlp::Stream& s) {
  return ReadAddress(
      s, value, [](size_t n) { return n == ip::IPv4len; }, "invalid IPv4 address, want 4 bytes");
}

Error IPv6::EncodeRLP(rlp::Writer& w) const {
  if (auto v16 = ip::To16(value)) return rlp::Encode(w, *v16);
  return common::errors::Errorf("invalid IPv6 address: {}", ip::String(value));
}

Error IPv6::DecodeRLP(rlp::Stream& s) {
  return ReadAddress(
      s, value, [](size_t n) { return n == ip::IPv6len; }, "invalid IPv6 address, want 16 bytes");
}

}  // namespace state::p2p::enr
