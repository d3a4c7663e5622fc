/*
 * Checks the node URL parser and printer, the identifier's text forms, completeness checks, key
 * recovery and the XOR distance functions. The NodeTest cases share a fixture that derives one
 * identifier and its hex text from a fixed key, and most walk a table of inputs with exact results
 * or error messages. The distance test stands apart and compares the byte and word arithmetic with
 * big integers on random hashes.
 */
#include "p2p/discv5/node.h"

#include <gtest/gtest.h>

#include <random>

#include "common/math/bigint.h"
#include "crypto/crypto.h"
#include "p2p/discv5/testing.h"

namespace state::p2p::discv5 {
namespace {

class NodeTest : public ::testing::Test {
 protected:
  // Runs once, before the first NodeTest case, so the curve code is initialised by the time SetUp
  // derives an identifier from the key.
  static void SetUpTestSuite() { crypto::Init(); }
  void SetUp() override {
    id = testing::IDOf(testing::Key(testing::kKeyA));
    hex = id.String();
  }
  NodeID id;
  std::string hex;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(c));
  return s;
}

// The table lists udp before tcp, the reverse of the URL's order: ":30303?discport=30301" is udp
// 30301, tcp 30303. Without a discport, or with an empty one, udp takes the tcp value, while an
// explicit discport=0 stays 0.
TEST_F(NodeTest, ParseNode) {
  struct Case {
    std::string text;
    const char* ip;  // null: incomplete
    uint16_t udp, tcp;
  } cases[] = {
      {"enode://" + hex, nullptr, 0, 0},
      {hex, nullptr, 0, 0},
      {Upper(hex), nullptr, 0, 0},
      {"ENODE://" + hex, nullptr, 0, 0},
      {"enode://" + hex + "@10.3.58.6:30303", "10.3.58.6", 30303, 30303},
      {"enode://" + hex + "@10.3.58.6:30303?discport=30301", "10.3.58.6", 30301, 30303},
      {"enode://" + hex + "@10.3.58.6:30303?discport=", "10.3.58.6", 30303, 30303},
      {"ENODE://" + Upper(hex) + "@10.3.58.6:30303", "10.3.58.6", 30303, 30303},
      {"enode://0x" + hex + "@10.3.58.6:30303", "10.3.58.6", 30303, 30303},
      {"enode://" + hex + "@[::ffff:10.3.58.6]:1", "10.3.58.6", 1, 1},
      {"enode://" + hex + "@[2001:db8::1]:52150?discport=52151", "2001:db8::1", 52151, 52150},
      // Completeness is the caller's check.
      {"enode://" + hex + "@127.0.0.1:0", "127.0.0.1", 0, 0},
      {"enode://" + hex + "@1.2.3.4:65535?discport=0", "1.2.3.4", 0, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [n, err] = ParseNode(c.text);
    // Stops the test here, because the node beside an error is an empty one and the checks below
    // would only add noise.
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(n.ID, id);
    EXPECT_EQ(n.sha, crypto::Keccak256Hash(id.View()));
    if (c.ip == nullptr) {
      EXPECT_TRUE(n.Incomplete());
    } else {
      EXPECT_EQ(n.IP, *common::ip::Parse(c.ip));
      EXPECT_EQ(n.IP.size(), common::ip::To4(n.IP) ? 4u : 16u);
    }
    EXPECT_EQ(n.UDP, c.udp);
    EXPECT_EQ(n.TCP, c.tcp);
  }
}

// Each text fails at a different step, and the message shows which one. An odd digit count is
// reported before a wrong length, so 127 and 129 digits give the first error and 126 and 130 the
// second. Port 65536 passes the URL parser and is refused by ParsePorts, but port "x" is refused
// by the URL parser itself, hence the longer message.
TEST_F(NodeTest, ParseNodeErrors) {
  const std::string at = "enode://" + hex + "@";
  struct Case {
    std::string text;
    std::string err;
  } cases[] = {
      {"enode://" + hex.substr(1), "invalid node ID (hex string of odd length)"},
      {hex + "0", "invalid node ID (hex string of odd length)"},
      {hex + "00", "invalid node ID (wrong length, want 128 hex chars)"},
      {hex.substr(2), "invalid node ID (wrong length, want 128 hex chars)"},
      // Too long for any node ID, and never for the pattern's matcher.
      {std::string(1'000'000, 'a'), "invalid node ID (wrong length, want 128 hex chars)"},
      {"http://" + hex + "@1.2.3.4:30303", "invalid URL scheme, want \"enode\""},
      {"enode://1.2.3.4:30303", "does not contain node ID"},
      {"enode://" + hex + ":secret@1.2.3.4:30303", "invalid node ID (invalid hex string)"},
      {at + "1.2.3.4", "invalid host: address 1.2.3.4: missing port in address"},
      {at + "[::1]", "invalid host: address [::1]: missing port in address"},
      {at + "node.example:30303", "invalid IP address"},
      {at + "1.2.3:30303", "invalid IP address"},
      {at + "1.2.3.4:65536", "invalid port"},
      {at + "1.2.3.4:30303?discport=70000", "invalid discport in query"},
      {at + "1.2.3.4:30303?discport=x", "invalid discport in query"},
      {at + "1.2.3.4:x", "parse \"" + at + "1.2.3.4:x\": invalid port \":x\" after host"},
  };
  for (const Case& c : cases) {
    // Cut to 200 characters because one case is a million characters long.
    SCOPED_TRACE(c.text.substr(0, 200));
    auto [n, err] = ParseNode(c.text);
    EXPECT_EQ(err.Message(), c.err);
  }
  // The table compares only texts; this shows that callers can also recognise the error with Is.
  EXPECT_TRUE(common::errors::Is(ParseNode(at + "1.2.3.4:65536").second, errInvalidPort));
}

// Printing and parsing must be inverse, including for a node without an address. With UDP 0 and
// TCP 52150 the text has to carry "?discport=0", since leaving it out would read back as UDP
// 52150. The mapped IPv4 address prints in dotted form because NewNode has already shortened it.
TEST_F(NodeTest, StringRoundTrip) {
  struct Case {
    const char* ip;  // null: incomplete
    uint16_t udp, tcp;
    std::string want;  // after "enode://" + hex
  } cases[] = {
      {nullptr, 0, 0, ""},
      {"10.3.58.6", 30303, 30303, "@10.3.58.6:30303"},
      {"10.3.58.6", 30301, 30303, "@10.3.58.6:30303?discport=30301"},
      {"::ffff:10.3.58.6", 7, 7, "@10.3.58.6:7"},
      {"2001:db8::1", 52150, 52150, "@[2001:db8::1]:52150"},
      {"fe80::1", 0, 52150, "@[fe80::1]:52150?discport=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // An empty address makes NewNode build an incomplete node, which prints as the identifier
    // alone.
    common::ip::IP ip = c.ip ? *common::ip::Parse(c.ip) : common::ip::IP();
    Node n = NewNode(id, ip, c.udp, c.tcp);
    EXPECT_EQ(n.String(), "enode://" + hex + c.want);
    auto [back, err] = ParseNode(n.String());
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(back.ID, n.ID);
    EXPECT_EQ(back.IP, n.IP);
    EXPECT_EQ(back.UDP, n.UDP);
    EXPECT_EQ(back.TCP, n.TCP);
  }
}

TEST_F(NodeTest, UnmarshalTextWritesOnlyOnSuccess) {
  // The two ports differ and the bookkeeping is set to non-default values, so that a partial
  // overwrite would show.
  Node n = NewNode(id, common::ip::IP{1, 2, 3, 4}, 5, 6);
  n.queryTimeouts = 3;
  n.pingTopics = {"foo"};
  // The identifier and address in this text are valid and only the port is missing, so the parse
  // fails late, after the identifier has been decoded.
  EXPECT_EQ(n.UnmarshalText("enode://" + hex + "@1.2.3.4").Message(),
            "invalid host: address 1.2.3.4: missing port in address");
  EXPECT_EQ(n.queryTimeouts, 3);
  EXPECT_EQ(n.pingTopics, std::vector<Topic>{"foo"});
  EXPECT_EQ(n.TCP, 6);

  // The same node now takes a valid text with a single port, which sets both UDP and TCP to 9.
  ASSERT_FALSE(n.UnmarshalText("enode://" + hex + "@[::1]:9"));
  EXPECT_EQ(n.IP, *common::ip::Parse("::1"));
  EXPECT_EQ(n.UDP, 9);
  EXPECT_EQ(n.TCP, 9);
  EXPECT_EQ(n.queryTimeouts, 0);  // the bookkeeping is replaced too
  EXPECT_TRUE(n.pingTopics.empty());
  EXPECT_EQ(n.MarshalText(), "enode://" + hex + "@[::1]:9");
}

// The address goes in as 16 bytes and must come out as 4, and the bookkeeping must start empty.
// The ports 1 and 2 differ so that swapped arguments would show: addr() has to pick the UDP one.
TEST_F(NodeTest, NewNode) {
  Node n = NewNode(id, *common::ip::Parse("::ffff:1.2.3.4"), 1, 2);
  EXPECT_EQ(n.IP, (common::ip::IP{1, 2, 3, 4}));
  EXPECT_EQ(n.sha, crypto::Keccak256Hash(id.View()));
  EXPECT_EQ(n.state, nullptr);
  EXPECT_TRUE(n.pingEcho.empty());
  EXPECT_EQ(n.pendingNeighbours, nullptr);
  EXPECT_EQ(n.addr(), (UDPAddr{common::ip::IP{1, 2, 3, 4}, 1}));
  EXPECT_EQ(n.addr().String(), "1.2.3.4:1");
  EXPECT_EQ(NewNode(id, *common::ip::Parse("2001:db8::1"), 3, 4).addr().String(),
            "[2001:db8::1]:3");
  // An address of no known length is kept as it came.
  EXPECT_EQ(NewNode(id, common::ip::IP{1, 2, 3}, 1, 2).IP, (common::ip::IP{1, 2, 3}));
}

// The second row lacks both ports and expects the UDP error, which fixes the order of those two
// checks. The IP rows cover unspecified and multicast addresses in both families; loopback is
// accepted.
TEST_F(NodeTest, ValidateComplete) {
  struct Case {
    common::ip::IP ip;
    uint16_t udp, tcp;
    bool zeroID;
    const char* err;  // null: none
  } cases[] = {
      {{}, 1, 1, false, "incomplete node"},
      {{1, 2, 3, 4}, 0, 0, false, "missing UDP port"},
      {{1, 2, 3, 4}, 1, 0, false, "missing TCP port"},
      {{0, 0, 0, 0}, 1, 1, false, "invalid IP (multicast/unspecified)"},
      {{224, 0, 0, 1}, 1, 1, false, "invalid IP (multicast/unspecified)"},
      {*common::ip::Parse("::"), 1, 1, false, "invalid IP (multicast/unspecified)"},
      {*common::ip::Parse("ff02::1"), 1, 1, false, "invalid IP (multicast/unspecified)"},
      {{1, 2, 3, 4}, 1, 1, true, "id is invalid secp256k1 curve point"},
      {{127, 0, 0, 1}, 1, 1, false, nullptr},
      {*common::ip::Parse("2001:db8::1"), 65535, 1, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err ? c.err : "valid");
    Node n = NewNode(c.zeroID ? NodeID() : id, c.ip, c.udp, c.tcp);
    // An empty Error has an empty message, so one comparison covers the valid rows too.
    EXPECT_EQ(n.validateComplete().Message(), c.err ? c.err : "");
  }
}

// Covers the three printed forms and the decoder that reads the full one back. Of "0x0x" only the
// first prefix is removed, and the "x" left over is not a hex digit.
TEST_F(NodeTest, TextFormsOfID) {
  EXPECT_EQ(hex.size(), 128u);
  EXPECT_EQ(id.GoString(), "discover.HexID(\"" + hex + "\")");
  EXPECT_EQ(id.TerminalString(), hex.substr(0, 16));
  EXPECT_EQ(NodeID().TerminalString(), std::string(16, '0'));

  struct Case {
    std::string text;
    const char* err;  // null: gives id
  } cases[] = {
      {hex, nullptr},
      {"0x" + hex, nullptr},
      {Upper(hex), nullptr},
      {"0X" + hex, "invalid hex string"},  // only a lower-case prefix is removed
      {"0x0x" + hex, "invalid hex string"},
      {hex.substr(1), "hex string of odd length"},
      {hex + "00", "wrong length, want 128 hex chars"},
      {"", "wrong length, want 128 hex chars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [got, err] = HexID(c.text);
    EXPECT_EQ(err.Message(), c.err ? c.err : "");
    // On failure the result must be the zero identifier, not the digits decoded so far.
    EXPECT_EQ(got, c.err ? NodeID() : id);
  }
}

TEST_F(NodeTest, PubkeyAndRecovery) {
  crypto::PrivateKey key = testing::Key(testing::kKeyA);
  auto [pub, err] = id.Pubkey();
  ASSERT_FALSE(err);
  EXPECT_EQ(pub.X, key.Public.X);
  EXPECT_EQ(pub.Y, key.Public.Y);
  NodeID off = id;
  // For a given X only Y and its negation lie on the curve, so flipping the lowest bit of Y takes
  // this point off it.
  off[63] ^= 1;
  EXPECT_EQ(off.Pubkey().second.Message(), "id is invalid secp256k1 curve point");

  crypto::keccak::Digest256 hash = crypto::Keccak256(std::string("hello"));
  auto [sig, serr] = crypto::Sign(hash, key);
  ASSERT_FALSE(serr);
  auto [got, rerr] = recoverNodeID(hash, sig);
  ASSERT_FALSE(rerr) << rerr.Message();
  EXPECT_EQ(got, id);

  // The recovery's own errors come through unchanged.
  std::vector<uint8_t> bad = sig;
  // The last byte of the signature is the recovery id, valid from 0 to 3; 4 is the first value out
  // of range.
  bad[64] = 4;
  EXPECT_EQ(recoverNodeID(hash, bad).second, crypto::secp256k1::ErrInvalidRecoveryID);
  EXPECT_EQ(recoverNodeID(hash, std::span(sig).first(64)).second,
            crypto::secp256k1::ErrInvalidSignatureLen);
  EXPECT_EQ(recoverNodeID(std::span(hash).first(31), sig).second,
            crypto::secp256k1::ErrInvalidMsgLen);
}

// The bit length of a XOR b and the order of distances, against big integers.
TEST(Distance, AgainstBigIntegers) {
  common::Hash a, b, t;
  EXPECT_EQ(logdist(a, b), 0);
  // Sets only the lowest bit of the last byte: 256 - (8 * 31 + 7) = 1.
  b[31] = 1;
  EXPECT_EQ(logdist(a, b), 1);
  // The last byte still differs too, but the first differing byte decides: 256 - (0 + 0) = 256.
  b[0] = 0x80;
  EXPECT_EQ(logdist(a, b), 256);
  EXPECT_EQ(distcmp(t, t, b), -1);  // the target itself is closest
  EXPECT_EQ(distcmp(t, b, t), 1);
  EXPECT_EQ(distcmp(t, b, b), 0);
  EXPECT_EQ(lzcount[0], 8);
  EXPECT_EQ(lzcount[1], 7);
  EXPECT_EQ(lzcount[3], 6);
  EXPECT_EQ(lzcount[127], 1);
  EXPECT_EQ(lzcount[128], 0);

  uint64_t seed = std::random_device()();
  // The seed changes on each run; a failure prints it, so the same sequence can be replayed.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto random = [&](const common::Hash& near) {
    // Shares a random number of leading bytes with near, so short distances
    // come up as well as long ones.
    common::Hash h = near;
    // The start index runs from 0 to 32. At 32 nothing is overwritten and the result equals near,
    // which brings in the zero distance.
    for (size_t i = rng() % 33; i < h.size(); ++i) h[i] = static_cast<uint8_t>(rng());
    return h;
  };
  for (int i = 0; i < 2000; ++i) {
    t = random(common::Hash());
    a = random(t);
    // Half the time b is drawn near a, so that both distances to t agree in their leading words
    // and distcmp has to look at later ones.
    b = random(rng() % 2 ? a : t);
    common::math::BigInt xa =
        common::math::BigInt::FromBytes(a.View()) ^ common::math::BigInt::FromBytes(t.View());
    common::math::BigInt xb =
        common::math::BigInt::FromBytes(b.View()) ^ common::math::BigInt::FromBytes(t.View());
    int want = xa < xb ? -1 : (xa > xb ? 1 : 0);
    ASSERT_EQ(distcmp(t, a, b), want);
    // xa is a XOR t, so its bit length is the expected distance, with 0 for equal hashes.
    ASSERT_EQ(logdist(t, a), static_cast<int>(xa.BitLen()));
  }
}

}  // namespace
}  // namespace state::p2p::discv5
