// Address classes of the peer-to-peer layer and the check of an address
// that one node reports about another.
//
// Thread-safety: the fixed lists are built by Init and only read afterwards.
#pragma once

#include <span>

#include "common/errors/error.h"
#include "p2p/netutil/netlist.h"

namespace state::p2p::netutil {

using common::errors::FixedError;

inline constexpr FixedError errInvalid{"invalid IP"};
inline constexpr FixedError errUnspecified{"zero address"};
inline constexpr FixedError errSpecial{"special network"};
inline constexpr FixedError errLoopback{"loopback address from non-loopback host"};
inline constexpr FixedError errLAN{"LAN address from WAN host"};

// 0.0.0.0/8, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16.
const Netlist& lan4();
// fe80::/10, fc00::/7.
const Netlist& lan6();
// The IPv4 special-purpose networks (192.0.0.0/29, documentation ranges,
// 198.18.0.0/15, 255.255.255.255/32, ...).
const Netlist& special4();
// The IPv6 special-purpose networks (100::/64, 2001::/32, 2001:db8::/32,
// 2002::/16, ...).
const Netlist& special6();

// A loopback address, or one in lan4 (IPv4 in either form) or lan6.
bool IsLAN(std::span<const uint8_t> ip);
// A multicast address, or one in special4 (IPv4 in either form) or special6.
bool IsSpecialNetwork(std::span<const uint8_t> ip);

// Whether addr, reported by the node at sender, may be used; the first rule
// that applies decides: errInvalid (neither 4 nor 16 bytes), errUnspecified,
// errSpecial, errLoopback (unless the sender is loopback), errLAN (unless
// the sender is on a LAN), else none.
Error CheckRelayIP(std::span<const uint8_t> sender, std::span<const uint8_t> addr);

// Start-up: fills the four fixed lists. Later calls do nothing.
void Init();

}  // namespace state::p2p::netutil
