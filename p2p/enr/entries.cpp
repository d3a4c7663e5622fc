#include "p2p/enr/entries.h"

#include <array>

namespace state::p2p::enr {

namespace ip = common::ip;

Error IP::EncodeRLP(rlp::Writer& w) const {
  if (auto v4 = ip::To4(value)) return rlp::Encode(w, *v4);
  if (value.size() == ip::IPv6len) return rlp::Encode(w, value);
  return common::errors::Errorf("invalid IP address: {}", ip::String(value));
}

Error IP::DecodeRLP(rlp::Stream& s) {
  ip::IP b;
  if (Error err = s.Decode(&b)) return err;
  if (!ip::Valid(b)) {
    return common::errors::Errorf("invalid IP address, want 4 or 16 bytes: {}", ip::String(b));
  }
  value = std::move(b);
  return Error();
}

Error IPv4::EncodeRLP(rlp::Writer& w) const {
  if (auto v4 = ip::To4(value)) return rlp::Encode(w, *v4);
  return common::errors::Errorf("invalid IPv4 address: {}", ip::String(value));
}

Error IPv4::DecodeRLP(rlp::Stream& s) {
  ip::IP b;
  if (Error err = s.Decode(&b)) return err;
  if (b.size() != ip::IPv4len) {
    return common::errors::Errorf("invalid IPv4 address, want 4 bytes: {}", ip::String(b));
  }
  value = std::move(b);
  return Error();
}

Error IPv6::EncodeRLP(rlp::Writer& w) const {
  if (value.size() == ip::IPv6len || value.size() == ip::IPv4len) {
    return rlp::Encode(w, *ip::To16(value));
  }
  return common::errors::Errorf("invalid IPv6 address: {}", ip::String(value));
}

Error IPv6::DecodeRLP(rlp::Stream& s) {
  ip::IP b;
  if (Error err = s.Decode(&b)) return err;
  if (b.size() != ip::IPv6len) {
    return common::errors::Errorf("invalid IPv6 address, want 16 bytes: {}", ip::String(b));
  }
  value = std::move(b);
  return Error();
}

}  // namespace state::p2p::enr
