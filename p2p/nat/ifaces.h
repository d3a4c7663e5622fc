// The host's network interfaces with their addresses and masks, as the
// gateway guessing of NAT-PMP and the local-address search of UPnP read
// them; getifaddrs by default, a list of values in tests.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/ip/ip.h"

namespace state::p2p::nat {

using common::errors::Error;

struct IfaceAddr {
  common::ip::IP ip;
  common::ip::IP mask;  // empty: an address without a network mask
};

struct NetInterface {
  std::string name;
  std::vector<IfaceAddr> addrs;
  Error addrsErr;  // listing this interface's addresses failed; addrs is then unused
};

// The interfaces in the system's order, or the listing's error.
using InterfaceLister = std::function<std::pair<std::vector<NetInterface>, Error>()>;

// getifaddrs: each interface once, in the order the system first names it,
// with its IPv4 and IPv6 addresses in the system's order. Error:
// "getifaddrs: <reason>".
std::pair<std::vector<NetInterface>, Error> SystemInterfaces();

// ip with its host bits cleared by mask. An IPv4 address takes a 4-byte mask
// or a 16-byte one that starts with twelve 0xff bytes; an IPv4-mapped
// address takes a 4-byte mask and gives 4 bytes. Nothing when the lengths do
// not fit otherwise.
std::optional<common::ip::IP> Mask(std::span<const uint8_t> ip, std::span<const uint8_t> mask);

// The network of a with a's mask holds ip (in either IPv4 form); false for
// an address without a mask.
bool NetworkHolds(const IfaceAddr& a, std::span<const uint8_t> ip);

}  // namespace state::p2p::nat
