// Typed entries of node records: what Record::Set stores and Record::Load
// reads back.
//
// An entry names its key (ENRKey()) and is coded by the RLP coder, usually
// through EncodeRLP/DecodeRLP of its own. Load decodes into the entry itself
// (generic into the variable it points to).
//
//   entry        key            value on the wire
//   ID           "id"           string: the identity scheme's name
//   IP           "ip" / "ip6"   4 bytes for an IPv4 address, else 16
//   IPv4         "ip"           exactly 4 bytes
//   IPv6         "ip6"          exactly 16 bytes (an IPv4 address mapped)
//   TCP, UDP     "tcp", "udp"   unsigned integer of at most 16 bits
//   generic<T>   any            the RLP form of T
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors/error.h"
#include "common/ip/ip.h"
#include "rlp/rlp.h"

namespace state::p2p::enr {

using common::errors::Error;

template <class E>
concept Entry = requires(const E& e) {
  { e.ENRKey() } -> std::convertible_to<std::string_view>;
};

// The name of the identity scheme; any string reads.
struct ID {
  std::string value;

  std::string_view ENRKey() const { return "id"; }
  Error EncodeRLP(rlp::Writer& w) const { return rlp::Encode(w, value); }
  Error DecodeRLP(rlp::Stream& s) { return s.Decode(&value); }
};

// An address of either family, stored under "ip" as 4 bytes when it is IPv4
// (also in mapped form), else under "ip6". Writing another length fails with
// "invalid IP address: <address>"; reading accepts 4 or 16 bytes, else
// "invalid IP address, want 4 or 16 bytes: <address>".
struct IP {
  common::ip::IP value;

  std::string_view ENRKey() const { return common::ip::To4(value) ? "ip" : "ip6"; }
  Error EncodeRLP(rlp::Writer& w) const;
  Error DecodeRLP(rlp::Stream& s);
};

// "ip": writing needs an IPv4 address ("invalid IPv4 address: <address>"),
// reading exactly 4 bytes ("invalid IPv4 address, want 4 bytes: <address>").
struct IPv4 {
  common::ip::IP value;

  std::string_view ENRKey() const { return "ip"; }
  Error EncodeRLP(rlp::Writer& w) const;
  Error DecodeRLP(rlp::Stream& s);
};

// "ip6": writing takes 16 bytes, or 4 widened to ::ffff:a.b.c.d ("invalid
// IPv6 address: <address>" otherwise); reading needs exactly 16 ("invalid
// IPv6 address, want 16 bytes: <address>").
struct IPv6 {
  common::ip::IP value;

  std::string_view ENRKey() const { return "ip6"; }
  Error EncodeRLP(rlp::Writer& w) const;
  Error DecodeRLP(rlp::Stream& s);
};

struct TCP {
  uint16_t value = 0;

  std::string_view ENRKey() const { return "tcp"; }
  Error EncodeRLP(rlp::Writer& w) const { return rlp::Encode(w, value); }
  Error DecodeRLP(rlp::Stream& s) { return s.Decode(&value); }
};

struct UDP {
  uint16_t value = 0;

  std::string_view ENRKey() const { return "udp"; }
  Error EncodeRLP(rlp::Writer& w) const { return rlp::Encode(w, value); }
  Error DecodeRLP(rlp::Stream& s) { return s.Decode(&value); }
};

// Any key with a value of any RLP-coded type: Set writes *value, Load
// decodes into *value. REQUIRES: value points to a live variable.
template <class T>
struct generic {
  std::string key;
  T* value;

  std::string_view ENRKey() const { return key; }
  Error EncodeRLP(rlp::Writer& w) const { return rlp::Encode(w, *value); }
  Error DecodeRLP(rlp::Stream& s) { return s.Decode(value); }
};

}  // namespace state::p2p::enr
