/*
 * Checks CIDR parsing and membership from tables of texts, parsing each network with ParseCIDR and
 * comparing through String or Contains. Refused texts must come back quoted in the error message.
 * The closing checks build addresses and an empty IPNet by hand to reach lengths that parsing does
 * not yield.
 */
#include "common/ip/cidr.h"

#include <gtest/gtest.h>

namespace state::common::ip {
namespace {

TEST(ParseCIDR, Texts) {
  struct Case {
    const char* text;
    const char* want;  // String() of the network; null: refused
  } cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"10.1.2.3/8", "10.0.0.0/8"},  // host bits cleared
      {"192.0.0.9/32", "192.0.0.9/32"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"172.16.0.0/012", "172.16.0.0/12"},
      {"fe80::1/10", "fe80::/10"},
      {"2001:1::1/128", "2001:1::1/128"},
      {"::/0", "::/0"},
      {"::ffff:10.0.0.0/104", "10.0.0.0/8"},  // mapped: written as IPv4
      {"10.0.0.0/33", nullptr},
      {"::/129", nullptr},
      {"10.0.0.0", nullptr},
      {"10.0.0.0/", nullptr},
      {"10.0.0.0/+8", nullptr},
      {"10.0.0.0/-1", nullptr},
      {"10.0.0.0/8/8", nullptr},
      {"10.0.0/8", nullptr},
      {"host/8", nullptr},
      {"/8", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [n, err] = ParseCIDR(c.text);
    if (c.want == nullptr) {
      // Plain concatenation is enough because no refused text in the table needs escaping; the
      // newline case after the loop covers that.
      EXPECT_EQ(err.Message(), std::string("invalid CIDR address: \"") + c.text + "\"");
    } else {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(n.String(), c.want);
      // This holds for the mapped network too: it keeps 16 bytes in both fields although it prints
      // as IPv4.
      EXPECT_EQ(n.ip.size(), n.mask.size());
    }
  }
  EXPECT_EQ(ParseCIDR("1.2.3.4/8\n").second.Message(), "invalid CIDR address: \"1.2.3.4/8\\n\"");
}

TEST(IPNet, Contains) {
  struct Case {
    const char* net;
    const char* addr;
    bool want;
  } cases[] = {
      {"10.0.0.0/8", "10.255.0.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.0.0.1", true},  // IPv4 in mapped form
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"0.0.0.0/0", "1.2.3.4", true},
      {"0.0.0.0/0", "::1", false},
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
      {"fe80::/10", "10.0.0.1", false},
      {"::/0", "::1", true},
      {"::/0", "1.2.3.4", false},          // an IPv6 network holds no IPv4 address...
      {"::ffff:0:0/96", "1.2.3.4", true},  // ...unless it is the mapped range
      {"::ffff:10.0.0.0/104", "10.9.9.9", true},
      {"::ffff:10.0.0.0/104", "::ffff:11.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.net) + " " + c.addr);
    auto [n, err] = ParseCIDR(c.net);
    ASSERT_FALSE(err);
    // The parsed address is dereferenced unchecked, so each addr in the table must be valid text.
    EXPECT_EQ(n.Contains(*Parse(c.addr)), c.want);
  }
  IPNet any = ParseCIDR("0.0.0.0/0").first;
  // A /0 mask accepts any bits, so only the length comparison can turn these two away.
  EXPECT_FALSE(any.Contains(IP{1, 2, 3, 4, 5}));
  EXPECT_FALSE(any.Contains(IP{}));
  EXPECT_FALSE(IPNet{}.Contains(IP{1, 2, 3, 4}));
  EXPECT_EQ(IPNet{}.String(), "<nil>");
}

}  // namespace
}  // namespace state::common::ip
