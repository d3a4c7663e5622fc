/*
 * Checks the relay rules, the two address classes and the contents of the fixed lists. The first
 * two tests are tables of addresses with the expected answer, chosen largely at the edges of
 * networks and where two rules could apply; the last one pins the lists themselves.
 */
#include "p2p/netutil/net.h"

#include <gtest/gtest.h>

#include "common/ip/ip.h"

namespace state::p2p::netutil {
namespace {

// A text that does not parse fails the test by name and yields an empty address, so the optional
// is never read while empty.
common::ip::IP A(const char* text) {
  auto ip = common::ip::Parse(text);
  EXPECT_TRUE(ip.has_value()) << text;
  return ip.value_or(common::ip::IP{});
}

TEST(CheckRelayIP, Rules) {
  struct Case {
    const char* sender;
    // Held as bytes, not text, so that the table can include lengths no text would parse to: five
    // bytes and none.
    common::ip::IP addr;
    const char* err;  // null: accepted
  } cases[] = {
      {"8.8.4.4", A("10.0.0.1"), "LAN address from WAN host"},
      {"8.8.4.4", A("127.0.0.1"), "loopback address from non-loopback host"},
      {"8.8.4.4", A("192.0.2.1"), "special network"},
      {"8.8.4.4", A("224.0.0.1"), "special network"},
      {"8.8.4.4", A("ff02::1"), "special network"},
      {"8.8.4.4", A("0.0.0.0"), "zero address"},
      {"8.8.4.4", A("::"), "zero address"},
      {"8.8.4.4", {1, 2, 3, 4, 5}, "invalid IP"},
      {"8.8.4.4", {}, "invalid IP"},
      {"8.8.4.4", A("8.8.8.8"), nullptr},
      {"8.8.4.4", A("2a00:1450::1"), nullptr},
      {"8.8.4.4", A("fe80::1"), "LAN address from WAN host"},
      {"8.8.4.4", A("::ffff:10.0.0.1"), "LAN address from WAN host"},
      {"192.168.1.2", A("10.0.0.1"), nullptr},
      {"192.168.1.2", A("127.0.0.1"), "loopback address from non-loopback host"},
      {"192.168.1.2", A("8.8.8.8"), nullptr},
      {"127.0.0.1", A("10.0.0.1"), nullptr},
      {"127.0.0.1", A("127.0.0.1"), nullptr},
      {"::1", A("127.0.0.2"), nullptr},
      {"127.0.0.1", A("192.0.2.1"), "special network"},  // special outranks the sender
      {"fd00::1", A("10.0.0.1"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + " reports " + common::ip::String(c.addr));
    Error err = CheckRelayIP(A(c.sender), c.addr);
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.err);
    }
  }
  // The table compares messages; this makes sure the result also equals the constant that callers
  // can test for.
  EXPECT_EQ(CheckRelayIP(A("8.8.4.4"), A("10.0.0.1")), errLAN);
}

TEST(Classes, LANAndSpecial) {
  struct Case {
    const char* addr;
    bool lan, special;
  } cases[] = {
      {"0.0.0.5", true, false},
      {"10.255.255.255", true, false},
      {"172.16.0.1", true, false},
      {"172.31.255.255", true, false},
      {"172.32.0.0", false, false},
      {"192.168.0.1", true, false},
      {"::ffff:10.0.0.1", true, false},
      {"127.0.0.1", true, false},
      {"::1", true, false},
      {"fe80::1", true, false},
      {"fd00::1", true, false},
      {"fc00::1", true, false},
      {"fec0::1", false, false},
      {"192.0.0.7", false, true},
      {"192.0.0.8", false, false},
      {"192.0.0.9", false, true},
      {"192.0.0.170", false, true},
      {"192.0.0.172", false, false},
      {"192.0.2.200", false, true},
      {"198.19.255.255", false, true},
      {"198.20.0.0", false, false},
      {"203.0.113.9", false, true},
      {"255.255.255.255", false, true},
      {"::ffff:203.0.113.9", false, true},
      {"224.0.0.1", false, true},
      {"ff05::2", false, true},
      {"2001:db8::1", false, true},
      {"2001:1::1", false, true},
      {"2001:1::2", false, false},
      {"2001:10::1", false, true},
      {"2001:4:112::1", false, true},
      {"2002::1", false, true},
      {"100::1", false, true},
      {"100:0:0:1::", false, false},
      {"8.8.8.8", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(IsLAN(A(c.addr)), c.lan);
    EXPECT_EQ(IsSpecialNetwork(A(c.addr)), c.special);
  }
}

TEST(FixedLists, InTheirOrder) {
  auto texts = [](const Netlist& l) {
    std::vector<std::string> out;
    for (const auto& n : l.Networks()) out.push_back(n.String());
    return out;
  };
  // Harmless if the lists exist already: an earlier test in the same process may have built them.
  Init();
  EXPECT_EQ(texts(lan4()), (std::vector<std::string>{"0.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12",
                                                     "192.168.0.0/16"}));
  EXPECT_EQ(texts(lan6()), (std::vector<std::string>{"fe80::/10", "fc00::/7"}));
  // The sizes catch an entry added or dropped in the longer lists, which are not spelled out here.
  EXPECT_EQ(special4().Networks().size(), 13u);
  EXPECT_EQ(texts(special6()).back(), "2002::/16");
  EXPECT_EQ(special6().Networks().size(), 11u);
}

}  // namespace
}  // namespace state::p2p::netutil
