// Test support: fixed keys and their node IDs, datagrams built by hand, and
// node hashes placed at a chosen distance from another.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "crypto/crypto.h"
#include "p2p/discv5/node.h"
#include "p2p/discv5/packet.h"

namespace state::p2p::discv5::testing {

inline constexpr const char* kKeyA =
    "b71c71a67e1177ad4e901695e1b4b9ee17ae16c6668d313eac2f96dbcda3f291";
inline constexpr const char* kKeyB =
    "45a915e4d060149eb4365960e6a7a45f334393093061116b197e3240065ff2d8";

inline crypto::PrivateKey Key(const char* hex) { return crypto::HexToECDSA(hex).first; }

// X || Y of key's public point.
inline NodeID IDOf(const crypto::PrivateKey& key) {
  std::vector<uint8_t> full = *crypto::FromECDSAPub(&key.Public);
  NodeID id;
  std::copy(full.begin() + 1, full.end(), id.data());
  return id;
}

// prefix || sig || type || payload, signed by key over type || payload with
// the recovery byte replaced by recid when recid is 0..255.
inline std::vector<uint8_t> Datagram(const crypto::PrivateKey& key, uint8_t type,
                                     std::span<const uint8_t> payload, int recid = -1) {
  std::vector<uint8_t> b(headSize);
  std::memcpy(b.data(), versionPrefix.data(), versionPrefixSize);
  b.push_back(type);
  b.insert(b.end(), payload.begin(), payload.end());
  auto [sig, err] =
      crypto::Sign(crypto::Keccak256(std::span<const uint8_t>(b).subspan(headSize)), key);
  if (recid >= 0) sig[64] = static_cast<uint8_t>(recid);
  std::copy(sig.begin(), sig.end(), b.begin() + versionPrefixSize);
  return b;
}

// A complete node record: 10.0.0.<seed>, UDP 30000 + seed, TCP 30303, an ID
// starting with seed.
inline rpcNode NodeRecord(uint8_t seed) {
  rpcNode n{common::ip::IP{10, 0, 0, seed}, static_cast<uint16_t>(30000 + seed), 30303, NodeID()};
  n.ID[0] = seed;
  return n;
}

// A record of packet type t (1..8) with every field set; none for others.
inline packetData SampleRecord(int t) {
  rpcEndpoint from{common::ip::IP{1, 2, 3, 4}, 30301, 30303};
  rpcEndpoint to{*common::ip::Parse("2001:db8::1"), 1, 0};
  common::Hash h;
  h[5] = 0x55;
  std::vector<uint8_t> token(32, 7);
  switch (t) {
    case pingPacket:
      return ping{Version, from, to, 1700000000, {"foo", "bar"}, {}};
    case pongPacket:
      return pong{to, token, 99, h, 5, {10, 0, 4000000000u}, {}};
    case findnodePacket:
      return findnode{NodeRecord(1).ID, 12, {}};
    case neighborsPacket:
      return neighbors{{NodeRecord(1), NodeRecord(2)}, 13, {}};
    case findnodeHashPacket:
      return findnodeHash{h, 14, {}};
    case topicRegisterPacket:
      return topicRegister{{"a", "b", "c"}, 2, std::vector<uint8_t>(200, 9)};
    case topicQueryPacket:
      return topicQuery{"foo", 15};
    case topicNodesPacket:
      return topicNodes{h, {NodeRecord(3)}};
  }
  return {};
}

// The RLP encoding of the record in d; empty for none.
inline std::vector<uint8_t> EncodeRecord(const packetData& d) {
  return std::visit(
      [](const auto& r) -> std::vector<uint8_t> {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>) {
          return {};
        } else {
          return rlp::EncodeToBytes(r).first;
        }
      },
      d);
}

// A hash h with logdist(from, h) == d: equal to from above bit d - 1 (from
// the top), different at it, random below it. REQUIRES: 0 <= d <= 256.
inline common::Hash HashAtDistance(const common::Hash& from, int d, std::mt19937_64& rng) {
  common::Hash h = from;
  if (d == 0) return h;
  int bit = 256 - d;  // index from the most significant bit
  size_t byte = static_cast<size_t>(bit / 8);
  uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
  h[byte] ^= mask;
  uint8_t below = static_cast<uint8_t>(mask - 1);
  h[byte] = static_cast<uint8_t>((h[byte] & ~below) | (static_cast<uint8_t>(rng()) & below));
  for (size_t i = byte + 1; i < h.size(); ++i) h[i] = static_cast<uint8_t>(rng());
  return h;
}

// A node with a random ID whose sha is at distance d from self's (the sha
// is set by hand: it is no longer Keccak-256 of the ID).
inline Node NodeAtDistance(const Node& self, int d, std::mt19937_64& rng) {
  Node n;
  for (size_t i = 0; i < n.ID.size(); ++i) n.ID[i] = static_cast<uint8_t>(rng());
  n.sha = HashAtDistance(self.sha, d, rng);
  return n;
}

}  // namespace state::p2p::discv5::testing
