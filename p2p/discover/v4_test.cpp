/*
 * Pins the discovery v4 constants, the values Init computes and the decoding of trailing elements.
 * The neighbours limit is checked twice: as Init's result, and by encoding full packets on both
 * sides of it.
 */
#include "p2p/discover/v4.h"

#include <gtest/gtest.h>

#include <limits>

namespace state::p2p::discover {
namespace {

TEST(V4, StartupValues) {
  // Holds only while nothing in the process has called Init, so a test that runs earlier must not
  // call it.
  EXPECT_EQ(maxNeighbors, 0);
  Init();
  EXPECT_EQ(maxNeighbors, 12);
  EXPECT_EQ(headSize, 97u);
  EXPECT_EQ(headSpace, std::vector<uint8_t>(97, 0));
  EXPECT_EQ(maxPacketSize, 1280u);

  // The sizes behind the limit: 12 of the largest records fit, 13 do not.
  const rpcNode largest{common::ip::IP(16, 0), 65535, 65535, encPubkey{}};
  for (auto [n, want] : {std::pair<size_t, size_t>{12, 1205}, {13, 1296}}) {
    neighborsV4 p;
    p.Nodes.assign(n, largest);
    p.Expiration = std::numeric_limits<uint64_t>::max();
    // The 1 is the packet kind byte. A largest record takes 91 bytes, so 12 take 1092; the list
    // header (3), expiration (9) and outer header (3) make 1107, and 98 in front give 1205. One
    // more record gives 1296, above 1280.
    EXPECT_EQ(headSize + 1 + rlp::EncodeToBytes(p).first.size(), want) << n;
  }
  EXPECT_EQ(neighborsV4().Name(), "NEIGHBORS/v4");
  EXPECT_EQ(neighborsV4().Kind(), 4);

  const uint8_t kinds[] = {p_pingV4,      p_pongV4,       p_findnodeV4,
                           p_neighborsV4, p_enrRequestV4, p_enrResponseV4};
  for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(kinds[i], i + 1);

  const common::errors::FixedError* errs[] = {&errPacketTooSmall,   &errBadHash,     &errExpired,
                                              &errUnsolicitedReply, &errUnknownNode, &errTimeout,
                                              &errClockWarp,        &errClosed};
  const char* texts[] = {"too small",
                         "bad hash",
                         "expired",
                         "unsolicited reply",
                         "unknown node",
                         "RPC timeout",
                         "reply deadline too far in the future",
                         "socket closed"};
  // The two arrays are matched by position, so an entry added to one needs its partner at the same
  // index in the other.
  for (size_t i = 0; i < std::size(errs); ++i) EXPECT_EQ(errs[i]->Text(), texts[i]);
}

TEST(V4, NeighboursTail) {
  // Extra trailing elements decode into Rest.
  neighborsV4 p;
  // 0xc3 opens a list of three bytes: 0xc0 is an empty Nodes list, 0x01 the Expiration, and 0x05
  // is left over for Rest.
  std::vector<uint8_t> in = {0xc3, 0xc0, 0x01, 0x05};
  ASSERT_FALSE(rlp::DecodeBytes(in, &p));
  EXPECT_EQ(p.Expiration, 1u);
  ASSERT_EQ(p.Rest.size(), 1u);
}

}  // namespace
}  // namespace state::p2p::discover
