// The text forms a node is read from: node URLs ("enode://<128 hex digits of
// the key>@<host>:<tcp port>?discport=<udp port>", or the key alone) and
// base64 records ("enr:<record in URL-safe base64 without padding>").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/ip/ip.h"
#include "common/url/url.h"
#include "crypto/keys.h"
#include "p2p/enode/node.h"
#include "p2p/enr/scheme.h"

namespace state::p2p::enode {

inline constexpr common::errors::FixedError errMissingPrefix{
    "missing 'enr:' prefix for base64-encoded record"};
// The node URL failures shared by every reader of "enode://" texts.
inline constexpr common::errors::FixedError errInvalidScheme{"invalid URL scheme, want \"enode\""};
inline constexpr common::errors::FixedError errNoNodeID{"does not contain node ID"};
inline constexpr common::errors::FixedError errInvalidPort{"invalid port"};
inline constexpr common::errors::FixedError errInvalidDiscport{"invalid discport in query"};

// The whole-text pattern "(?i)^(?:enode://)?([0-9a-f]+)$" of a node URL
// that holds only a key: an optional "enode://" in any case, then one or
// more hex digits of either case. Matched by a single scan, so no input
// length can exhaust a matcher.
struct NodeURLPattern {
  std::string_view text;
  // The hex digits when the whole of s matches.
  std::optional<std::string_view> Match(std::string_view s) const;
};
inline constexpr NodeURLPattern incompleteNodeURL{"(?i)^(?:enode://)?([0-9a-f]+)$"};

// The addresses of a host name in the resolver's order, or an error when
// there are none.
using LookupIPFunc = std::pair<std::vector<common::ip::IP>, Error> (*)(std::string_view host);

// The system resolver (getaddrinfo): "lookup <quoted host>: <reason>" when
// it finds nothing.
std::pair<std::vector<common::ip::IP>, Error> SystemLookupIP(std::string_view host);

// What ParseV4 resolves host names with. Tests point it elsewhere; set it
// only while no parse runs.
inline LookupIPFunc lookupIPFunc = SystemLookupIP;

// "enode://" (lower case) goes to ParseV4; "enr:" is decoded from base64
// into exactly one record and made into a node with New(validSchemes, ...);
// anything else is errMissingPrefix. Each step's error is returned as it is.
std::pair<NodePtr, Error> Parse(const enr::IdentityScheme& validSchemes, std::string_view input);

// A node URL. The key alone (incompleteNodeURL) gives a node without
// address and ports. Otherwise, in order: the URL parser's error; "invalid
// URL scheme, want \"enode\""; "does not contain node ID" without a user
// part; "invalid public key (<cause>)" around the hex decoder's error,
// "wrong length, want 128 hex chars" or "invalid secp256k1 public key"; the
// look-up's error for a host name (its first address is used); "invalid
// port" unless the port is 0..65535; "invalid discport in query" unless a
// non-empty discport is 0..65535 (empty: UDP is the TCP port).
std::pair<NodePtr, Error> ParseV4(std::string_view rawurl);

// The node of a node URL's parts: a record holding ip ("ip" or "ip6"; none
// when empty), "udp" and "tcp" when not 0 and the key, signed with an empty
// signature under v4CompatID. REQUIRES: pub is a point of the curve and ip
// is empty or 4 or 16 bytes.
NodePtr NewV4(const crypto::PublicKey& pub, std::span<const uint8_t> ip, uint16_t tcp,
              uint16_t udp);

namespace detail {

// The ports of a parsed node URL: TCP is its port, UDP the "discport" query
// value when that is not empty, else the TCP port. errInvalidPort or
// errInvalidDiscport unless each is a decimal number of 0..65535.
Error ParsePorts(const common::url::URL& u, uint16_t& tcp, uint16_t& udp);

// The node URL "enode://" + nodeid + "@" + address ":" tcp (IPv6 in
// brackets) + "?discport=" udp when it differs; "enode://" + nodeid alone
// when ip is empty.
std::string NodeURL(std::string_view nodeid, std::span<const uint8_t> ip, int tcp, int udp);

}  // namespace detail

}  // namespace state::p2p::enode
