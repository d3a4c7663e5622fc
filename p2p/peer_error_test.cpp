// Texts of peer errors, disconnect reasons and connection flags.
#include "p2p/peer_error.h"

#include <gtest/gtest.h>

#include "p2p/conn.h"

namespace state::p2p {
namespace {

// Covers both sides of the table's end, 16 and 17, and the gap from 12 to 15, which lies inside
// the table and gives an empty text instead of the fallback.
TEST(DiscReason, Texts) {
  const std::pair<unsigned, const char*> cases[] = {
      {0, "disconnect requested"},
      {4, "too many peers"},
      {11, "read timeout"},
      {12, ""},
      {13, ""},
      {15, ""},
      {16, "subprotocol error"},
      {17, "unknown disconnect reason 17"},
      {255, "unknown disconnect reason 255"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(DiscReason(value).String(), text) << value;
    EXPECT_EQ(DiscReason(value).Error(), text) << value;
  }
  EXPECT_EQ(DiscTooManyPeers, DiscReason(4));
  EXPECT_EQ(DiscSubprotocolError.value(), 16u);
}

TEST(ConnFlag, Texts) {
  // Each bit adds one name, in a fixed order that is not the order of the bits: 5 is 4 + 1 and
  // gives two names, 10 is 8 + 2 and gives the other two, 15 gives all four.
  const std::pair<int32_t, const char*> cases[] = {
      {5, "dyndial-inbound"},
      {15, "trusted-dyndial-staticdial-inbound"},
      {0, ""},
      {10, "trusted-staticdial"},
      {16, ""},  // no such flag
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(connFlag(value).String(), text) << value;
  EXPECT_EQ((dynDialedConn | inboundConn).value(), 5);
}

TEST(PeerError, Messages) {
  struct Case {
    Error err;
    int code;
    const char* text;
  };
  // An empty format must leave out the colon as well. In the last case 31 is printed in hex as 1f.
  const Case cases[] = {
      {newPeerError(errInvalidMsgCode, ""), 0, "invalid message code"},
      {newPeerError(errInvalidMsgCode, "not handled"), 0, "invalid message code: not handled"},
      {newPeerError(errInvalidMsg, "(code {:x}) (size {}) {}", 31, 4, "cause"), 1,
       "invalid message: (code 1f) (size 4) cause"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.Message(), c.text);
    const peerError* pe = c.err.As<peerError>();
    ASSERT_NE(pe, nullptr) << c.text;
    EXPECT_EQ(pe->code, c.code);
    EXPECT_EQ(pe->message, c.text);
  }
}

TEST(PeerErrorDeathTest, UnknownCodeStops) {
  // 2 is the first code without a text. The call ends the process, so it runs in a child.
  EXPECT_EXIT(newPeerError(2, "x"), ::testing::ExitedWithCode(1), "invalid error code");
}

}  // namespace
}  // namespace state::p2p
