/*
 * Sorts addresses into LAN and special-purpose classes by looking them up in four fixed lists, and
 * builds the relay check on top of those classes. Each list is made on the first call of its
 * accessor and then shared; Init makes those calls up front, so a bad CIDR text ends the process
 * at start-up.
 */
#include "p2p/netutil/net.h"

#include <initializer_list>
#include <string_view>

#include "common/ip/ip.h"

namespace state::p2p::netutil {

namespace {

// The list is never deleted, so references to it stay valid until the process ends.
const Netlist& Fixed(std::initializer_list<std::string_view> cidrs) {
  auto* l = new Netlist();
  for (std::string_view c : cidrs) l->Add(c);
  return *l;
}

}  // namespace

const Netlist& lan4() {
  static const Netlist& l = Fixed({"0.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"});
  return l;
}

const Netlist& lan6() {
  static const Netlist& l = Fixed({"fe80::/10", "fc00::/7"});
  return l;
}

const Netlist& special4() {
  static const Netlist& l =
      Fixed({"192.0.0.0/29", "192.0.0.9/32", "192.0.0.170/32", "192.0.0.171/32", "192.0.2.0/24",
             "192.31.196.0/24", "192.52.193.0/24", "192.88.99.0/24", "192.175.48.0/24",
             "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "255.255.255.255/32"});
  return l;
}

const Netlist& special6() {
  static const Netlist& l = Fixed({"100::/64", "2001::/32", "2001:1::1/128", "2001:2::/48",
                                   "2001:3::/32", "2001:4:112::/48", "2001:5::/32", "2001:10::/28",
                                   "2001:20::/28", "2001:db8::/32", "2002::/16"});
  return l;
}

bool IsLAN(std::span<const uint8_t> ip) {
  if (common::ip::IsLoopback(ip)) return true;
  if (common::ip::To4(ip)) return lan4().Contains(ip);
  return lan6().Contains(ip);
}

bool IsSpecialNetwork(std::span<const uint8_t> ip) {
  if (common::ip::IsMulticast(ip)) return true;
  if (common::ip::To4(ip)) return special4().Contains(ip);
  return special6().Contains(ip);
}

Error CheckRelayIP(std::span<const uint8_t> sender, std::span<const uint8_t> addr) {
  if (!common::ip::Valid(addr)) return errInvalid;
  if (common::ip::IsUnspecified(addr)) return errUnspecified;
  if (IsSpecialNetwork(addr)) return errSpecial;
  if (common::ip::IsLoopback(addr) && !common::ip::IsLoopback(sender)) return errLoopback;
  if (IsLAN(addr) && !IsLAN(sender)) return errLAN;
  return Error();
}

void Init() {
  lan4();
  lan6();
  special4();
  special6();
}

}  // namespace state::p2p::netutil
