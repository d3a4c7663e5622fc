// IP networks: an address with its mask, read from CIDR notation
// ("10.0.0.0/8", "fe80::/10") and written back the same way.
//
// Thread-safety: an IPNet is a value; const use from many threads is safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"
#include "common/ip/ip.h"

namespace state::common::ip {

struct IPNet {
  IP ip;    // the network address: host bits cleared
  IP mask;  // as long as ip, the prefix's bits set

  // True when addr lies in the network. IPv4 addresses match IPv4 networks
  // in either form; a network given in IPv4-mapped form (::ffff:0:0/96 and
  // longer prefixes) holds IPv4 addresses too.
  bool Contains(std::span<const uint8_t> addr) const;

  // The network address, "/" and the prefix length; an IPv4-mapped network
  // is written in its IPv4 form ("::ffff:10.0.0.0/104" is "10.0.0.0/8").
  std::string String() const;

  friend bool operator==(const IPNet&, const IPNet&) = default;
};

// The network of a text "address/prefix": a dotted quad with a prefix of
// 0..32 gives a 4-byte network, colon hex with 0..128 a 16-byte one; host
// bits are cleared ("10.1.2.3/8" is 10.0.0.0/8). Any other text fails with
// "invalid CIDR address: <quoted text>".
std::pair<IPNet, errors::Error> ParseCIDR(std::string_view text);

}  // namespace state::common::ip
