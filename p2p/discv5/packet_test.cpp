/*
 * Packets are encoded and signed here, decoded again, and compared with the original record, while
 * hand-built datagrams drive the decoder into its error paths. A datagram is 22 prefix bytes, a
 * 65-byte signature (bytes 22 to 86), the type at byte 87 and the RLP record from byte 88; the
 * literal offsets below rest on that layout. The fixture supplies one signing key and the node ID
 * derived from it, so a decoded remoteID can be checked against a known signer. The remaining
 * tests cover endpoint and node conversion, record sizes and topic hashes.
 */
#include "p2p/discv5/packet.h"

#include <gtest/gtest.h>

#include <limits>

#include "p2p/discv5/discv5.h"
#include "p2p/discv5/testing.h"
#include "p2p/netutil/net.h"
#include "rlp/test_helpers.h"
#include "testutil/alloc_counter.h"

namespace state::p2p::discv5 {
namespace {

using Bytes = std::vector<uint8_t>;

class PacketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    crypto::Init();
    netutil::Init();
    // Size limits such as maxNeighbors are 0 until Init has run, so it has to come before any test
    // body.
    Init();
  }
  void SetUp() override {
    key = testing::Key(testing::kKeyA);
    id = testing::IDOf(key);
  }

  // The datagram of rec as type t, signed with key.
  template <class R>
  Bytes Encode(nodeEvent t, const R& rec) {
    auto [p, err] = encodePacket(key, t, rec);
    // EXPECT, not ASSERT: the fatal form needs a function returning void. A failed encode is
    // therefore recorded and the test goes on with whatever p.data holds.
    EXPECT_FALSE(err) << err.Message();
    return p.data;
  }

  crypto::PrivateKey key;
  NodeID id;
};

TEST_F(PacketTest, EveryTypeRoundTrips) {
  for (int t = 1; t <= 8; ++t) {
    SCOPED_TRACE(t);
    packetData want = testing::SampleRecord(t);
    // The wire type doubles as the variant index, with index 0 left to std::monostate. The cast to
    // nodeEvent below relies on this match.
    ASSERT_EQ(want.index(), static_cast<size_t>(t));
    auto [p, err] = std::visit(
        [&](const auto& rec) -> std::pair<encodedPacket, Error> {
          // std::visit needs a visitor that compiles for each alternative, and monostate has no
          // encoding. The index check above keeps this branch from running.
          if constexpr (std::is_same_v<std::decay_t<decltype(rec)>, std::monostate>) {
            return {};
          } else {
            return encodePacket(key, static_cast<nodeEvent>(t), rec);
          }
        },
        want);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(Bytes(p.data.begin(), p.data.begin() + 22),
              Bytes(versionPrefix.data(), versionPrefix.data() + 22));
    EXPECT_EQ(p.data[87], t);

    ingressPacket pkt;
    ASSERT_FALSE(decodePacket(p.data, &pkt));
    EXPECT_EQ(pkt.remoteID, id);
    EXPECT_EQ(pkt.ev, t);
    // Compares the whole variant, so both the alternative chosen from the type byte and its fields
    // must survive the trip.
    EXPECT_EQ(pkt.data, want);
    EXPECT_EQ(pkt.rawData, p.data);
    // The hash covers signature, type and record, never the prefix, and the
    // sender's hash is the one the receiver computes.
    EXPECT_EQ(pkt.hash, crypto::Keccak256Hash(std::span(p.data).subspan(22)));
    EXPECT_NE(pkt.hash, crypto::Keccak256Hash(p.data));
    EXPECT_EQ(pkt.hash, p.hash);
  }
}

TEST_F(PacketTest, DecodeCopiesTheDatagram) {
  Bytes d = Encode(pingPacket, std::get<ping>(testing::SampleRecord(pingPacket)));
  ingressPacket pkt;
  ASSERT_FALSE(decodePacket(d, &pkt));
  // Wipes the source buffer. If rawData or the decoded strings still pointed into d, the checks
  // below would see zeros.
  std::fill(d.begin(), d.end(), 0);
  EXPECT_EQ(pkt.rawData[0], 't');
  EXPECT_EQ(std::get<ping>(pkt.data).Topics, (std::vector<Topic>{"foo", "bar"}));
}

TEST_F(PacketTest, OneRecordUnderTwoSignatures) {
  ping rec = std::get<ping>(testing::SampleRecord(pingPacket));
  auto [a, aerr] = encodePacket(key, pingPacket, rec);
  auto [b, berr] = encodePacket(testing::Key(testing::kKeyB), pingPacket, rec);
  ASSERT_FALSE(aerr || berr);
  // From byte 87 on only type and record are left, which do not depend on the key. The hashes
  // still differ because the signature is part of the hashed range.
  EXPECT_TRUE(std::equal(a.data.begin() + 87, a.data.end(), b.data.begin() + 87, b.data.end()));
  EXPECT_NE(a.hash, b.hash);
  ingressPacket pa, pb;
  ASSERT_FALSE(decodePacket(a.data, &pa));
  ASSERT_FALSE(decodePacket(b.data, &pb));
  EXPECT_EQ(pa.remoteID, id);
  EXPECT_EQ(pb.remoteID, testing::IDOf(testing::Key(testing::kKeyB)));
  EXPECT_EQ(pa.data, pb.data);
}

TEST_F(PacketTest, DecodeErrors) {
  Bytes good = Encode(pingPacket, std::get<ping>(testing::SampleRecord(pingPacket)));
  Bytes badPrefix = good;
  // Byte 21 is the last one of the prefix, so a comparison that stopped early would miss this
  // change.
  badPrefix[21] ^= 1;
  Bytes badPrefixAndRecid = badPrefix;
  // Byte 86 is the recovery id, the last signature byte. With two faults in one datagram, the
  // error returned shows which check runs first.
  badPrefixAndRecid[86] = 4;
  Bytes empty;
  // The hex records are RLP. c683666f6f0f01 is a list of 6 payload bytes: 83666f6f is "foo", 0f
  // the second field, 01 one element too many for topicQuery. c483666f6f stops after "foo", one
  // field short. f9ffff01 announces 65535 payload bytes and supplies one.
  struct Case {
    const char* name;
    Bytes datagram;
    std::string err;
    bool signerKnown;  // remoteID was set before the failure
  } cases[] = {
      {"empty", {}, "too small", false},
      {"87 bytes", Bytes(good.begin(), good.begin() + 87), "too small", false},
      {"one prefix byte", badPrefix, "bad prefix", false},
      // No signature work happens before the prefix check.
      {"prefix before signature", badPrefixAndRecid, "bad prefix", false},
      {"recovery id 4", testing::Datagram(key, 1, std::span<const uint8_t>(good).subspan(88), 4),
       "invalid signature recovery id", false},
      {"no record", testing::Datagram(key, 1, empty), "EOF", true},
      {"type 0", testing::Datagram(key, 0, rlp::testing::Hex("c0")), "unknown packet type: 0",
       true},
      {"type 9", testing::Datagram(key, 9, rlp::testing::Hex("c0")), "unknown packet type: 9",
       true},
      {"type 255", testing::Datagram(key, 255, rlp::testing::Hex("c0")), "unknown packet type: 255",
       true},
      {"damaged length", testing::Datagram(key, 1, rlp::testing::Hex("f9ffff01")),
       "rlp: value size exceeds available input length", true},
      {"not a list", testing::Datagram(key, 7, rlp::testing::Hex("83666f6f")),
       "rlp: expected input list for topicQuery", true},
      {"topicQuery one more", testing::Datagram(key, 7, rlp::testing::Hex("c683666f6f0f01")),
       "rlp: input list has too many elements for topicQuery", true},
      {"topicQuery one fewer", testing::Datagram(key, 7, rlp::testing::Hex("c483666f6f")),
       "rlp: too few elements for topicQuery", true},
      {"topicRegister one more", testing::Datagram(key, 6, rlp::testing::Hex("c5c161018001")),
       "rlp: input list has too many elements for topicRegister", true},
      {"topicNodes one more",
       testing::Datagram(
           key, 8,
           rlp::testing::Hex(
               "e3a00000000000000000000000000000000000000000000000000000000000000000c001")),
       "rlp: input list has too many elements for topicNodes", true},
      {"endpoint one more", testing::Datagram(key, 2, rlp::testing::Hex("c6c48001020380")),
       "rlp: input list has too many elements for rpcEndpoint, decoding into (pong).To", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ingressPacket pkt;
    Error err = decodePacket(c.datagram, &pkt);
    EXPECT_EQ(err.Message(), c.err);
    // A failure before the signer is recovered must leave remoteID at its zero value; a later one
    // must still report who signed.
    EXPECT_EQ(pkt.remoteID, c.signerKnown ? id : NodeID());
    if (c.signerKnown) {
      // Type and hash are also filled in when the record is rejected: the "type 9" case ends with
      // ev equal to 9 besides its error.
      EXPECT_EQ(pkt.ev, c.datagram[87]);
      EXPECT_EQ(pkt.hash, crypto::Keccak256Hash(std::span(c.datagram).subspan(22)));
    }
  }
}

TEST_F(PacketTest, TailsAndTrailingBytes) {
  // A record of a tail kind with one extra element decodes, the extra kept.
  struct Case {
    uint8_t type;
    // Example: c3c00105 is a list of 3 payload bytes, c0 for no nodes, 01 for the expiration and
    // 05 as the extra. For findnode, f844 announces 68 bytes: 2 of string header, 64 of target, 01
    // and 05.
    std::string record;  // hex; the extra element 0x05 last
  } cases[] = {
      {pingPacket, "cc04c3800102c380010203c005"},
      {pongPacket,
       "eac38001028003a0000000000000000000000000000000000000000000000000000000000000000080c005"},
      {findnodePacket, "f844b840" + std::string(128, '0') + "0105"},
      {neighborsPacket, "c3c00105"},
      {findnodeHashPacket,
       "e3a000000000000000000000000000000000000000000000000000000000000000000105"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    ingressPacket pkt;
    Error err = decodePacket(testing::Datagram(key, c.type, rlp::testing::Hex(c.record)), &pkt);
    ASSERT_FALSE(err) << err.Message();
    std::vector<rlp::RawValue> rest = std::visit(
        [](const auto& r) -> std::vector<rlp::RawValue> {
          // Record kinds without a Rest member yield an empty list, which the size check below
          // turns into a failure.
          if constexpr (requires { r.Rest; }) {
            return r.Rest;
          } else {
            return {};
          }
        },
        pkt.data);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(Bytes(rest[0].begin(), rest[0].end()), Bytes{0x05});
  }

  // Bytes after the record are not looked at.
  Bytes d = Encode(topicQueryPacket, topicQuery{"foo", 1});
  d.push_back(0xff);
  d.push_back(0xc5);
  // The signature covers them, so sign again.
  d = testing::Datagram(key, topicQueryPacket, std::span<const uint8_t>(d).subspan(88));
  ingressPacket pkt;
  ASSERT_FALSE(decodePacket(d, &pkt));
  EXPECT_EQ(std::get<topicQuery>(pkt.data), (topicQuery{"foo", 1}));
}

// Decoding may cost one allocation for the datagram copy plus those the record itself needs, and
// nothing more.
TEST_F(PacketTest, DecodeAllocatesTheCopyAndTheRecord) {
  neighbors twelve;
  for (int i = 0; i < 12; ++i) twelve.Nodes.push_back(testing::NodeRecord(static_cast<uint8_t>(i)));
  twelve.Expiration = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    Bytes datagram;
  } cases[] = {
      {"ping", Encode(pingPacket, std::get<ping>(testing::SampleRecord(pingPacket)))},
      {"neighbours of 12", Encode(neighborsPacket, twelve)},
      {"pong", Encode(pongPacket, std::get<pong>(testing::SampleRecord(pongPacket)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ingressPacket warm;
    ASSERT_FALSE(decodePacket(c.datagram, &warm));  // warms the stream pool
    std::span<const uint8_t> record = std::span<const uint8_t>(c.datagram).subspan(88);
    // The record's own allocations: decoding it alone into a fresh record.
    size_t own = std::visit(
        [&](const auto& shape) -> size_t {
          using R = std::decay_t<decltype(shape)>;
          if constexpr (std::is_same_v<R, std::monostate>) {
            return 0;
          } else {
            // The record is created inside the counted lambda; a reused one could keep its vector
            // capacity and make the count too low.
            return testutil::CountAllocations([&] {
                     R r;
                     (void)rlp::DecodeBytes(record, &r);
                   })
                .allocs;
          }
        },
        warm.data);
    // The error of the lone decode is discarded, so a count of zero is caught here instead of
    // weakening the comparison below.
    ASSERT_GT(own, 0u);
    ingressPacket pkt;
    size_t got =
        testutil::CountAllocations([&] { ASSERT_FALSE(decodePacket(c.datagram, &pkt)); }).allocs;
    EXPECT_EQ(got, 1 + own);
  }
}

// An IPv4 address in 16-byte mapped form shrinks to 4 bytes, real IPv6 stays as it is, and a
// length that is neither, such as 3 bytes, gives an empty address. The UDP port comes from the
// address, the TCP port from the second argument.
TEST_F(PacketTest, MakeEndpoint) {
  struct Case {
    common::ip::IP ip;
    common::ip::IP want;
  } cases[] = {
      {*common::ip::Parse("::ffff:10.1.2.3"), {10, 1, 2, 3}},
      {{10, 1, 2, 3}, {10, 1, 2, 3}},
      {*common::ip::Parse("2001:db8::1"), *common::ip::Parse("2001:db8::1")},
      {{1, 2, 3}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(common::ip::String(c.ip));
    rpcEndpoint e = makeEndpoint(UDPAddr{c.ip, 30301}, 30303);
    EXPECT_EQ(e, (rpcEndpoint{c.want, 30301, 30303}));
  }
}

TEST_F(PacketTest, NodeFromRPC) {
  const UDPAddr wan{common::ip::IP{8, 8, 8, 8}, 30303};
  rpcNode good{common::ip::IP{1, 2, 3, 4}, 30301, 30303, id};
  struct Case {
    const char* name;
    UDPAddr sender;
    rpcNode rec;
    // Node and error are independent results. A zero port or a bad ID yields both, while a refused
    // address yields only the error, so callers have to look at each.
    bool node;
    const char* err;  // null: none
  } cases[] = {
      {"complete", wan, good, true, nullptr},
      {"UDP 0", wan, rpcNode{good.IP, 0, 30303, id}, true, "missing UDP port"},
      {"zero ID", wan, rpcNode{good.IP, 1, 2, NodeID()}, true,
       "id is invalid secp256k1 curve point"},
      {"loopback from WAN", wan, rpcNode{{127, 0, 0, 1}, 1, 2, id}, false,
       "loopback address from non-loopback host"},
      {"relay check first", wan, rpcNode{{192, 168, 0, 1}, 0, 0, NodeID()}, false,
       "LAN address from WAN host"},
      {"no address", wan, rpcNode{{}, 1, 2, id}, false, "invalid IP"},
      {"LAN from LAN", UDPAddr{{192, 168, 0, 2}, 1}, rpcNode{{192, 168, 0, 1}, 1, 2, id}, true,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [n, err] = nodeFromRPC(c.sender, c.rec);
    EXPECT_EQ(err.Message(), c.err ? c.err : "");
    ASSERT_EQ(n.has_value(), c.node);
    if (n) {
      EXPECT_EQ(n->ID, c.rec.ID);
      EXPECT_EQ(n->IP, c.rec.IP);
      EXPECT_EQ(n->UDP, c.rec.UDP);
      EXPECT_EQ(n->TCP, c.rec.TCP);
      EXPECT_EQ(n->sha, crypto::Keccak256Hash(c.rec.ID.View()));
    }
  }
}

TEST_F(PacketTest, SizesAndLimits) {
  EXPECT_EQ(maxNeighbors, 12);
  EXPECT_EQ(maxTopicNodes, 12);
  const rpcNode largest{common::ip::IP(16, 0), 65535, 65535, NodeID()};
  // The largest node takes 17 bytes for a 16-byte IP, 3 for each port and 66 for the ID, 89 in
  // all, plus a 2-byte list header: 91.
  EXPECT_EQ(rlp::EncodeToBytes(largest).first.size(), 91u);
  struct Case {
    const char* name;
    size_t nodes;
    // Twelve neighbors: 12 * 91 = 1092, plus 3 for the node list header, 9 for the expiration and
    // 3 for the outer header makes 1107; with the 88 bytes before the record, 1195. topicNodes has
    // a 33-byte hash in place of the expiration, hence 1219. One more node adds 91.
    size_t want;  // header + type + record
  } cases[] = {
      {"neighbors", 12, 1195},
      {"neighbors", 13, 1286},
      {"topicNodes", 12, 1219},
      {"topicNodes", 13, 1310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.nodes));
    std::vector<rpcNode> nodes(c.nodes, largest);
    size_t got =
        c.name[0] == 'n'
            ? Encode(neighborsPacket, neighbors{nodes, std::numeric_limits<uint64_t>::max(), {}})
                  .size()
            : Encode(topicNodesPacket, topicNodes{common::Hash(), nodes}).size();
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(headSpace, Bytes(87, 0));
}

TEST_F(PacketTest, TopicHash) {
  // The hash is taken over the RLP list of topics: c8 for 8 payload bytes, then "foo" and "bar" at
  // 4 bytes each.
  EXPECT_EQ(topicHash({"foo", "bar"}),
            crypto::Keccak256Hash(rlp::testing::Hex("c883666f6f83626172")));
  // No topics still hashes one byte, the empty list c0, not empty input.
  EXPECT_EQ(topicHash({}), crypto::Keccak256Hash(rlp::testing::Hex("c0")));
  EXPECT_EQ(rlpHash(uint64_t{1}), crypto::Keccak256Hash(rlp::testing::Hex("01")));
}

}  // namespace
}  // namespace state::p2p::discv5
