// The discovery v4 values the tool builds at start-up: its header size and
// datagram bound, its packet kinds, the neighbours record (to size the
// largest node list that fits a datagram) and its error values. The
// protocol itself (table, transport, codec) is not part of the tool.
//
//   offset  length  content
//        0      32  hash of everything after it (macSize)
//       32      65  signature (sigSize)
//       97       1  packet kind
//       98    rest  the record in RLP
//
// Thread-safety: the start-up values are written once by Init and only read
// afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/errors/error.h"
#include "common/ip/ip.h"
#include "rlp/rlp.h"

namespace state::p2p::discover {

using common::errors::FixedError;

inline constexpr size_t macSize = 32;
inline constexpr size_t sigSize = 65;
inline constexpr size_t headSize = macSize + sigSize;  // 97
inline constexpr size_t maxPacketSize = 1280;

inline constexpr uint8_t p_pingV4 = 1;
inline constexpr uint8_t p_pongV4 = 2;
inline constexpr uint8_t p_findnodeV4 = 3;
inline constexpr uint8_t p_neighborsV4 = 4;
inline constexpr uint8_t p_enrRequestV4 = 5;
inline constexpr uint8_t p_enrResponseV4 = 6;

inline constexpr FixedError errPacketTooSmall{"too small"};
inline constexpr FixedError errBadHash{"bad hash"};
inline constexpr FixedError errExpired{"expired"};
inline constexpr FixedError errUnsolicitedReply{"unsolicited reply"};
inline constexpr FixedError errUnknownNode{"unknown node"};
inline constexpr FixedError errTimeout{"RPC timeout"};
inline constexpr FixedError errClockWarp{"reply deadline too far in the future"};
inline constexpr FixedError errClosed{"socket closed"};

// A node's secp256k1 public key, X || Y.
using encPubkey = std::array<uint8_t, 64>;

// A node in a neighbours list.
struct rpcNode {
  common::ip::IP IP;
  uint16_t UDP = 0;
  uint16_t TCP = 0;
  encPubkey ID{};
};
RLP_FIELDS(rpcNode, (IP), (UDP), (TCP), (ID))

// The answer to a find-node request. Tail.
struct neighborsV4 {
  std::vector<rpcNode> Nodes;
  uint64_t Expiration = 0;
  std::vector<rlp::RawValue> Rest;

  std::string_view Name() const { return "NEIGHBORS/v4"; }
  uint8_t Kind() const { return p_neighborsV4; }
};
RLP_FIELDS(neighborsV4, (Nodes), (Expiration), (Rest, "tail"))

// ---- Start-up values (Init) ----

// headSize zero bytes.
inline std::vector<uint8_t> headSpace;
// The largest node list of a neighbours packet (12).
inline int maxNeighbors = 0;

// Makes headSpace and sizes maxNeighbors with the largest node record (a
// 16-byte address, ports 65535) against maxPacketSize; an encoding error
// stops the process with "cannot encode: <error>".
void Init();

}  // namespace state::p2p::discover
