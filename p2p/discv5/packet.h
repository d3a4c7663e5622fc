// Discovery v5 datagrams: the layout, the eight packet records, the endpoint
// and node records inside them, decoding a received datagram, signing one to
// send, and the values computed at start-up (discv5.h).
//
//   offset  length  content
//        0      22  "temporary discovery v5" (versionPrefix)
//       22      65  R || S || V (0..3): the sender's signature over the
//                   Keccak-256 of every byte from offset 87 on
//       87       1  packet type, 1..8 (the nodeEvent of the same number)
//       88    rest  the packet record in RLP
//
// A datagram carries no sender identifier: the sender is the key recovered
// from the signature. The packet hash is Keccak-256 of bytes 22.. (never the
// prefix); a reply names the packet it answers by it. Datagrams stay under
// maxPacketSize (1280) bytes: maxNeighbors and maxTopicNodes are the largest
// node lists that fit.
//
// Records marked "tail" below take further list elements into Rest, so a
// newer sender's extra fields decode; the others must have exactly their
// fields.
//
// Thread-safety: the functions work only on their arguments; the start-up
// values are written once by Init and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/errors/error.h"
#include "common/errors/panic.h"
#include "common/ip/ip.h"
#include "common/types.h"
#include "crypto/crypto.h"
#include "metrics/meter.h"
#include "p2p/discv5/node.h"
#include "rlp/rlp.h"

namespace state::p2p::discv5 {

// Read it through data() and size(), never as a begin()/end() pair: a
// compiler may fold begin() to its own unit's copy of the literal while
// end() comes from the variable, which points at another unit's copy.
inline constexpr std::string_view versionPrefix = "temporary discovery v5";
inline constexpr size_t versionPrefixSize = versionPrefix.size();  // 22
inline constexpr size_t sigSize = 65;
inline constexpr size_t headSize = versionPrefixSize + sigSize;  // 87: the type's offset
inline constexpr size_t maxPacketSize = 1280;
// The protocol version a ping carries.
inline constexpr uint64_t Version = 4;

inline constexpr FixedError errPacketTooSmall{"too small"};
inline constexpr FixedError errBadPrefix{"bad prefix"};

// What happens to a node: a packet of that type arrived. The network's
// timer events continue the numbering above the packet types.
enum nodeEvent : uint32_t {
  pingPacket = 1,
  pongPacket = 2,
  findnodePacket = 3,
  neighborsPacket = 4,
  findnodeHashPacket = 5,
  topicRegisterPacket = 6,
  topicQueryPacket = 7,
  topicNodesPacket = 8,
};

// An endpoint as one node sees another. IP is 4 bytes for IPv4 and 16 for
// IPv6 as makeEndpoint writes it; any length decodes.
struct rpcEndpoint {
  common::ip::IP IP;
  uint16_t UDP = 0;
  uint16_t TCP = 0;
  friend bool operator==(const rpcEndpoint&, const rpcEndpoint&) = default;
};
RLP_FIELDS(rpcEndpoint, (IP), (UDP), (TCP))

// A node in a neighbours or topic-nodes list.
struct rpcNode {
  common::ip::IP IP;
  uint16_t UDP = 0;
  uint16_t TCP = 0;
  NodeID ID;
  friend bool operator==(const rpcNode&, const rpcNode&) = default;
};
RLP_FIELDS(rpcNode, (IP), (UDP), (TCP), (ID))

// 1. From is the sender's endpoint (its TCP port is taken from it), To the
// receiver's as the sender sees it; Topics asks for a registration ticket.
// Tail.
struct ping {
  uint64_t Version = 0;
  rpcEndpoint From, To;
  uint64_t Expiration = 0;
  std::vector<Topic> Topics;
  std::vector<rlp::RawValue> Rest;
  friend bool operator==(const ping&, const ping&) = default;
};
RLP_FIELDS(ping, (Version), (From), (To), (Expiration), (Topics), (Rest, "tail"))

// 2. To is the pinging node's endpoint, ReplyTok the hash of the ping
// answered; Expiration (the ticket's issue time in seconds), TopicHash,
// TicketSerial and WaitPeriods (one per topic) carry the ticket. Tail.
struct pong {
  rpcEndpoint To;
  std::vector<uint8_t> ReplyTok;
  uint64_t Expiration = 0;
  common::Hash TopicHash;
  uint32_t TicketSerial = 0;
  std::vector<uint32_t> WaitPeriods;
  std::vector<rlp::RawValue> Rest;
  friend bool operator==(const pong&, const pong&) = default;
};
RLP_FIELDS(pong, (To), (ReplyTok), (Expiration), (TopicHash), (TicketSerial), (WaitPeriods),
           (Rest, "tail"))

// 3. Asks for the nodes closest to Keccak-256 of Target. Tail.
struct findnode {
  NodeID Target;
  uint64_t Expiration = 0;
  std::vector<rlp::RawValue> Rest;
  friend bool operator==(const findnode&, const findnode&) = default;
};
RLP_FIELDS(findnode, (Target), (Expiration), (Rest, "tail"))

// 4. The answer to findnode and findnodeHash. Tail.
struct neighbors {
  std::vector<rpcNode> Nodes;
  uint64_t Expiration = 0;
  std::vector<rlp::RawValue> Rest;
  friend bool operator==(const neighbors&, const neighbors&) = default;
};
RLP_FIELDS(neighbors, (Nodes), (Expiration), (Rest, "tail"))

// 5. Asks for the nodes closest to Target itself. Tail.
struct findnodeHash {
  common::Hash Target;
  uint64_t Expiration = 0;
  std::vector<rlp::RawValue> Rest;
  friend bool operator==(const findnodeHash&, const findnodeHash&) = default;
};
RLP_FIELDS(findnodeHash, (Target), (Expiration), (Rest, "tail"))

// 6. Registers Topics[Idx] with the ticket that came in Pong, the whole
// datagram of that pong (signed by the node that issued the ticket).
struct topicRegister {
  std::vector<Topic> Topics;
  uint64_t Idx = 0;
  std::vector<uint8_t> Pong;
  friend bool operator==(const topicRegister&, const topicRegister&) = default;
};
RLP_FIELDS(topicRegister, (Topics), (Idx), (Pong))

// 7. Asks for the nodes registered under Topic.
struct topicQuery {
  discv5::Topic Topic;
  uint64_t Expiration = 0;
  friend bool operator==(const topicQuery&, const topicQuery&) = default;
};
RLP_FIELDS(topicQuery, (Topic), (Expiration))

// 8. The answer to topicQuery; Echo is the query's packet hash.
struct topicNodes {
  common::Hash Echo;
  std::vector<rpcNode> Nodes;
  friend bool operator==(const topicNodes&, const topicNodes&) = default;
};
RLP_FIELDS(topicNodes, (Echo), (Nodes))

// A decoded record; the alternative's index is its packet type (none: 0).
using packetData = std::variant<std::monostate, ping, pong, findnode, neighbors, findnodeHash,
                                topicRegister, topicQuery, topicNodes>;
static_assert(std::is_same_v<std::variant_alternative_t<pingPacket, packetData>, ping> &&
              std::is_same_v<std::variant_alternative_t<topicNodesPacket, packetData>, topicNodes>);

// A received datagram.
struct ingressPacket {
  NodeID remoteID;               // the signer
  UDPAddr remoteAddr;            // where it came from; set by the receiver
  nodeEvent ev{};                // the type byte
  common::Hash hash;             // the packet hash
  packetData data;               // the record
  std::vector<uint8_t> rawData;  // a private copy of the whole datagram
};

// Checks and decodes one datagram into *pkt, in this order:
// errPacketTooSmall under headSize + 1 bytes; errBadPrefix (before any
// signature work); the errors of recoverNodeID; then rawData, hash,
// remoteID and ev are set and "unknown packet type: <n>" is given for a type
// outside 1..8; last the RLP decoder's error for the record, read as one
// value from the bytes after the type (later bytes are not looked at).
// Neither size nor expiration is bounded here. After a record error *pkt is
// partly filled and not to be used. Allocates the copy and what the record
// holds, nothing else.
Error decodePacket(std::span<const uint8_t> datagram, ingressPacket* pkt);

// A datagram ready to send, with the packet hash the receiver will compute.
struct encodedPacket {
  std::vector<uint8_t> data;
  common::Hash hash;
};

namespace detail {
// Appends to a byte vector.
class AppendWriter final : public rlp::Writer {
 public:
  explicit AppendWriter(std::vector<uint8_t>& out) : out_(out) {}
  std::pair<size_t, Error> Write(std::span<const uint8_t> b) override {
    out_.insert(out_.end(), b.begin(), b.end());
    return {b.size(), Error()};
  }

 private:
  std::vector<uint8_t>& out_;
};
// Fills in the prefix and the signature of a datagram whose type and record
// are written from headSize on. The signer's error.
std::pair<encodedPacket, Error> signPacket(const crypto::PrivateKey& key, std::vector<uint8_t> b);
}  // namespace detail

// The datagram of record rec as packet type ptype, signed with key: the
// encoder's error, or crypto::Sign's.
template <class R>
std::pair<encodedPacket, Error> encodePacket(const crypto::PrivateKey& key, nodeEvent ptype,
                                             const R& rec) {
  std::vector<uint8_t> b;
  b.reserve(maxPacketSize);
  b.resize(headSize);
  b.push_back(static_cast<uint8_t>(ptype));
  detail::AppendWriter w(b);
  if (Error err = rlp::Encode(w, rec)) return {encodedPacket{}, err};
  return detail::signPacket(key, std::move(b));
}

// The endpoint of addr with the given TCP port: IP in 4 bytes for an IPv4
// address (either form), 16 bytes for IPv6, empty for any other length.
rpcEndpoint makeEndpoint(const UDPAddr& addr, uint16_t tcpPort);

// The node of a record that sender reported. The relay check
// (netutil::CheckRelayIP of sender's and the record's IP) comes first: its
// error, and no node. Otherwise the node, with validateComplete's error
// beside it (the node is given even then).
std::pair<std::optional<Node>, Error> nodeFromRPC(const UDPAddr& sender, const rpcNode& rn);

// Keccak-256 of v's RLP encoding. REQUIRES: v encodes (the process stops
// with "cannot encode: <error>" otherwise).
template <class T>
common::Hash rlpHash(const T& v) {
  auto [enc, err] = rlp::EncodeToBytes(v);
  if (err) common::errors::Fatal("cannot encode: " + err.Message());
  return crypto::Keccak256Hash(enc);
}

// The hash a ticket names its topics by: rlpHash of the list of texts.
common::Hash topicHash(const std::vector<Topic>& topics);

// ---- Start-up values (Init, discv5.h) ----

// The largest node lists of a neighbours and of a topic-nodes packet (12).
inline int maxNeighbors = 0;
inline int maxTopicNodes = 0;
// headSize zero bytes: room for prefix and signature in front of a record.
inline std::vector<uint8_t> headSpace;
// Bytes received and sent: "discv5/InboundTraffic", "discv5/OutboundTraffic".
inline std::shared_ptr<metrics::Meter> ingressTrafficMeter;
inline std::shared_ptr<metrics::Meter> egressTrafficMeter;

// The most copies of node that a record can carry in its list nodes while
// head + 1 + the encoded record stays under bound: the list grows from one
// node until the packet reaches the bound; the answer is one less. An
// encoding error stops the process with "cannot encode: <error>".
template <class R, class N>
int maxNodesInPacket(size_t head, size_t bound, R rec, std::vector<N> R::*nodes, const N& node) {
  std::vector<N>& list = rec.*nodes;
  list.assign(1, node);
  for (;;) {
    auto [enc, err] = rlp::EncodeToBytes(rec);
    if (err) common::errors::Fatal("cannot encode: " + err.Message());
    if (head + 1 + enc.size() >= bound) break;
    list.push_back(node);
  }
  return static_cast<int>(list.size()) - 1;
}

}  // namespace state::p2p::discv5
