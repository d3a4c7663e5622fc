// Connections' texts, the handshake's wire form and the record entries a
// protocol offers.
#include "p2p/conn.h"

#include <gtest/gtest.h>

#include "p2p/config.h"
#include "p2p/protocol.h"
#include "p2p/testing.h"

namespace state::p2p {
namespace {

// Covers the text with flags, node ID or both left out. Without flags the wanted text still begins
// with a space, because the separator goes in front of each later part whether or not something
// precedes it.
TEST(Conn, Text) {
  // The two ends differ, so a text built from the wrong one could not match the wanted strings.
  auto fd = std::make_shared<testing::FakeNetConn>("192.168.0.2:50000", "10.0.0.1:30303");
  const enode::NodePtr node = testing::URLNode();
  const std::string id = node->ID().String();
  struct Case {
    connFlag flags;
    enode::NodePtr node;
    std::string want;
  };
  const Case cases[] = {
      {dynDialedConn | inboundConn, node, "dyndial-inbound " + id + " 10.0.0.1:30303"},
      {connFlag(), node, " " + id + " 10.0.0.1:30303"},
      // A zero ID is left out; so is an absent node.
      {trustedConn, std::make_shared<enode::Node>(), "trusted 10.0.0.1:30303"},
      {connFlag(), nullptr, " 10.0.0.1:30303"},
  };
  for (const Case& c : cases) {
    conn cn;
    cn.fd = fd;
    cn.flags = c.flags;
    cn.node = c.node;
    EXPECT_EQ(cn.String(), c.want);
  }
}

TEST(ProtoHandshake, KeepsValuesAfterTheID) {
  protoHandshake h;
  h.Version = 5;
  h.Name = "client/v1";
  h.Caps = {{"eth", 63}, {"les", 2}};
  h.ListenPort = 30303;
  h.ID = std::vector<uint8_t>(64, 0xab);
  // Each raw value is one complete RLP item, header included: 0x01 encodes itself, and 0x82
  // announces the two-byte string "hi".
  h.Rest = {rlp::RawValue{0x01}, rlp::RawValue{0x82, 'h', 'i'}};
  auto [enc, err] = rlp::EncodeToBytes(h);
  ASSERT_FALSE(err);
  protoHandshake back;
  ASSERT_FALSE(rlp::DecodeBytes(enc, &back));
  EXPECT_EQ(back.Version, 5u);
  EXPECT_EQ(back.Name, "client/v1");
  EXPECT_EQ(back.Caps, h.Caps);
  EXPECT_EQ(back.ListenPort, 30303u);
  EXPECT_EQ(back.ID, h.ID);
  EXPECT_EQ(back.Rest, h.Rest);
  // A handshake from a peer that is too short is an error, not a crash.
  const uint8_t truncated[] = {0xc2, 0x05, 0x80};
  // 0xc2 opens a list of two payload bytes: 0x05 is the Version and 0x80 an empty Name, so the
  // list ends where Caps should start.
  EXPECT_TRUE(rlp::DecodeBytes(truncated, &back));
}

TEST(AnyEntry, SetsLikeTheEntryItWraps) {
  enr::Record r;
  std::shared_ptr<const AnyEntry> e = MakeEntry(enr::TCP{30303});
  EXPECT_EQ(e->ENRKey(), "tcp");
  // Set sees only the wrapper, while Load below asks for the concrete type, so key and value must
  // both pass through the wrapper unchanged.
  r.Set(*e);
  enr::TCP got;
  ASSERT_FALSE(r.Load(got));
  EXPECT_EQ(got.value, 30303);
}

TEST(Config, ProtocolsAndDialerAreNeverInAFile) {
  // A missing name gives -1, so two missing neighbours compare as -1 and 0 and still fail the
  // checks for adjacent places.
  auto at = [](std::string_view name) {
    for (size_t i = 0; i < kConfigFields.size(); ++i) {
      if (kConfigFields[i].name == name) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_EQ(at("Protocols"), at("NodeDatabase") + 1);
  EXPECT_EQ(at("ListenAddr"), at("Protocols") + 1);
  // NAT stands between these two (indexes 14, 15, 16), hence greater-than and not plus one.
  EXPECT_GT(at("Dialer"), at("ListenAddr"));
  EXPECT_EQ(at("NoDial"), at("Dialer") + 1);
  EXPECT_EQ(kConfigFields[at("Protocols")].form, common::toml::FileForm::kNever);
  EXPECT_EQ(kConfigFields[at("Dialer")].form, common::toml::FileForm::kNever);
  Config c;
  EXPECT_TRUE(c.Protocols.empty());
  EXPECT_EQ(c.Dialer, nullptr);
}

}  // namespace
}  // namespace state::p2p
