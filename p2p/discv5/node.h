// Discovery v5 nodes: the 64-byte node identifier (the node's secp256k1
// public key, X || Y big-endian, without the format byte), the node record
// with the bookkeeping the network's state machine keeps per node, the node
// URL text form and its parser, the recovery of a packet signer's
// identifier, and XOR distances on the 256-bit space of Keccak-256 hashes of
// identifiers.
//
// These are distinct from the 32-byte IDs and the record-based nodes of
// p2p/enode; only the URL grammar is shared with it.
//
// Thread-safety: the functions keep no state. A Node is a plain record; one
// the network knows is read and written only by the network's loop thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/ip/ip.h"
#include "common/types.h"
#include "crypto/keys.h"
#include "p2p/enode/urlv4.h"

namespace state::p2p::discv5 {

using common::errors::Error;
using common::errors::FixedError;

// The node URL failures, one value with p2p/enode's.
using enode::errInvalidDiscport;
using enode::errInvalidPort;
using enode::errInvalidScheme;
using enode::errNoNodeID;
// The whole-text pattern of a node URL that holds only an identifier,
// "(?i)^(?:enode://)?([0-9a-f]+)$", matched in one scan so that no input
// length can exhaust a matcher.
using enode::incompleteNodeURL;

inline constexpr size_t nodeIDBits = 512;
// Bits of the distance space: identifiers are compared by their Keccak-256.
inline constexpr size_t hashBits = 256;

inline constexpr FixedError errIncompleteNode{"incomplete node"};
inline constexpr FixedError errMissingUDP{"missing UDP port"};
inline constexpr FixedError errMissingTCP{"missing TCP port"};
inline constexpr FixedError errInvalidIP{"invalid IP (multicast/unspecified)"};
inline constexpr FixedError errInvalidCurvePoint{"id is invalid secp256k1 curve point"};
inline constexpr FixedError errInvalidIPAddress{"invalid IP address"};

// A node identifier, coded in RLP as a 64-byte string.
class NodeID : public common::detail::FixedBytes<NodeID, 64> {
 public:
  using FixedBytes::FixedBytes;

  // 128 lower-case hex digits.
  std::string String() const;
  // discover.HexID("<128 digits>"): the form of a value printed in full.
  std::string GoString() const;
  // The first 8 bytes in hex (16 digits): the short form of terminal lines.
  std::string TerminalString() const;
  // The key whose X is bytes 0-31 and Y bytes 32-63; errInvalidCurvePoint
  // unless the point lies on secp256k1.
  std::pair<crypto::PublicKey, Error> Pubkey() const;
};

// The name of a service advertised through discovery.
using Topic = std::string;

// Where a datagram goes to or comes from.
struct UDPAddr {
  common::ip::IP IP;  // 4 or 16 bytes; empty for none
  uint16_t Port = 0;

  // "address:port", an IPv6 address in brackets.
  std::string String() const;
  friend bool operator==(const UDPAddr&, const UDPAddr&) = default;
};

// Defined with the network's state machine; nodes only point at them.
struct nodeState;
struct findnodeQuery;

// What the network's state machine keeps per node. Nothing outside the
// network's loop reads or writes it.
struct nodeNetGuts {
  // Keccak-256 of the ID: the node's place in the distance space. Set by
  // NewNode and whenever the network copies a node.
  common::Hash sha;
  // The node's current state; null until the network first sees the node.
  // States are made once at start-up and never freed.
  const nodeState* state = nullptr;
  // The packet hash of the ping sent and not yet answered; empty when none
  // is outstanding.
  std::vector<uint8_t> pingEcho;
  // The topics that ping carried.
  std::vector<Topic> pingTopics;
  // Queries waiting until the node accepts queries, the next to start first.
  std::vector<std::shared_ptr<findnodeQuery>> deferredQueries;
  // The query whose neighbours reply is awaited; at most one per node.
  std::shared_ptr<findnodeQuery> pendingNeighbours;
  // Failed queries since the node last became known.
  int queryTimeouts = 0;
};

// A remote or local node: its public identity (IP, UDP, TCP, ID) and the
// network's bookkeeping (nodeNetGuts). Copies are independent.
struct Node : nodeNetGuts {
  common::ip::IP IP;  // 4 bytes for IPv4, 16 for IPv6; empty: known by ID only
  uint16_t UDP = 0;   // discovery port
  uint16_t TCP = 0;   // listening port
  NodeID ID;

  // No address.
  bool Incomplete() const { return IP.empty(); }
  // The first failing check, in this order: errIncompleteNode, errMissingUDP,
  // errMissingTCP, errInvalidIP (multicast or unspecified), the error of
  // ID.Pubkey(); none when all pass.
  Error validateComplete() const;
  // The IP with the UDP port.
  UDPAddr addr() const;

  // The node URL: "enode://" + ID + "@" + address ":" TCP (IPv6 in
  // brackets) + "?discport=" UDP when it differs from TCP; "enode://" + ID
  // alone for an incomplete node.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // ParseNode(text); on success the whole node (bookkeeping included) is
  // replaced, on failure it is unchanged and the parser's error returned.
  Error UnmarshalText(std::string_view text);
};

// A node with the given identity. An IPv4 address (also in its 16-byte
// mapped form) is kept in 4 bytes, any other address as given; sha is
// Keccak-256 of id; the bookkeeping starts empty.
Node NewNode(const NodeID& id, std::span<const uint8_t> ip, uint16_t udpPort, uint16_t tcpPort);

// Strips one leading "0x" (lower-case x only) and decodes 128 hex digits of
// either case. The hex decoder's error, or "wrong length, want 128 hex
// chars".
std::pair<NodeID, Error> HexID(std::string_view text);

// Reads a node URL:
//   - the whole text "enode://"? + hex digits (any case, either part) gives
//     an incomplete node, the digits read by HexID;
//   - otherwise the URL parser's error; errInvalidScheme unless the scheme is
//     "enode" (any case); errNoNodeID without a user part; the user part
//     (with ":" and the password when given) read by HexID; "invalid host:
//     address <host>: missing port in address" without a port;
//     errInvalidIPAddress unless the host is a literal address (no name is
//     resolved); errInvalidPort; errInvalidDiscport (an empty discport keeps
//     UDP equal to TCP).
// HexID failures come as "invalid node ID (<cause>)". The node is not checked
// for completeness: ports may be 0.
std::pair<Node, Error> ParseNode(std::string_view text);

// The signer of hash: the 64 coordinate bytes of the key recovered from a
// 65-byte signature R || S || V. The recovery's errors unchanged (for
// example "invalid signature recovery id" for V of 4 or more). The key is
// recovered into a 65-byte buffer, so it never has another length.
std::pair<NodeID, Error> recoverNodeID(std::span<const uint8_t> hash, std::span<const uint8_t> sig);

// Leading zero bits of each byte value (8 for 0, 0 for 128..255).
inline constexpr std::array<uint8_t, 256> lzcount = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    uint8_t n = 0;
    for (int bit = 7; bit >= 0 && (b >> bit & 1) == 0; --bit) ++n;
    t[static_cast<size_t>(b)] = n;
  }
  return t;
}();

namespace detail {
// Bytes 8i..8i+7 of h as a big-endian number.
inline uint64_t Word(const common::Hash& h, size_t i) {
  uint64_t w;
  std::memcpy(&w, h.data() + 8 * i, 8);
  return __builtin_bswap64(w);
}
}  // namespace detail

// -1 when a is closer to target than b (XOR distance, as 256-bit numbers), 1
// when b is closer, 0 when both are as far. Inline: the table's searches
// call it once per entry.
inline int distcmp(const common::Hash& target, const common::Hash& a, const common::Hash& b) {
  // Big-endian words compare as their bytes do, first byte first.
  for (size_t i = 0; i < common::kHashLength / 8; ++i) {
    uint64_t t = detail::Word(target, i);
    uint64_t da = detail::Word(a, i) ^ t;
    uint64_t db = detail::Word(b, i) ^ t;
    if (da != db) return da > db ? 1 : -1;
  }
  return 0;
}

// The bit length of a XOR b: 0 for equal hashes, 256 when the top bit
// differs.
int logdist(const common::Hash& a, const common::Hash& b);

}  // namespace state::p2p::discv5

template <>
struct std::hash<state::p2p::discv5::NodeID>
    : state::common::detail::FixedBytesHash<state::p2p::discv5::NodeID> {};
