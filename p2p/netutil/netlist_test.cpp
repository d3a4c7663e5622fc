/*
 * Checks how a Netlist takes in networks, answers membership and travels through TOML. Add feeds
 * the list from CIDR text, Contains reads it, and MarshalTOML and UnmarshalTOML carry it out and
 * back. No TOML text is parsed here: the decoder is a function that hands over a ready value, so
 * the cases control exactly what UnmarshalTOML sees.
 */
#include "p2p/netutil/netlist.h"

#include <gtest/gtest.h>

#include "common/ip/ip.h"

namespace state::p2p::netutil {
namespace {

namespace toml = common::toml;

// The value is captured by copy because the returned decoder runs after Document has returned.
toml::Decode Document(toml::Value v) {
  return [v](toml::Value& out) {
    out = v;
    return Error();
  };
}

TEST(Netlist, AddAndContains) {
  Netlist l;
  l.Add("10.1.2.3/8");
  l.Add("fe80::/10");
  l.Add("10.0.0.0/8");  // repeats are kept
  EXPECT_EQ(l.Networks().size(), 3u);
  EXPECT_EQ(l.Networks()[0].String(), "10.0.0.0/8");
  struct Case {
    const char* addr;
    bool want;
  } cases[] = {
      {"10.9.9.9", true}, {"::ffff:10.9.9.9", true}, {"11.0.0.1", false},
      {"fe80::1", true},  {"fec0::1", false},        {"127.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(l.Contains(*common::ip::Parse(c.addr)), c.want) << c.addr;
  EXPECT_FALSE(l.Contains(common::ip::IP{10, 0, 0, 1, 0}));
  EXPECT_FALSE(Netlist().Contains(*common::ip::Parse("10.0.0.1")));
  // An absent list holds nothing.
  for (const char* a : {"10.0.0.1", "::", "fe80::1"}) {
    EXPECT_FALSE(Contains(nullptr, *common::ip::Parse(a))) << a;
  }
  EXPECT_TRUE(Contains(&l, *common::ip::Parse("10.0.0.1")));
}

TEST(Netlist, AddOfABadTextStops) {
  Netlist l;
  // Add ends the process on bad text, so the call runs in a child process; 33 is one more than an
  // IPv4 prefix allows.
  EXPECT_EXIT(l.Add("10.0.0.0/33"), ::testing::ExitedWithCode(1),
              "invalid CIDR address: \"10.0.0.0/33\"");
}

TEST(Netlist, TOMLForms) {
  Netlist l;
  l.Add("10.0.0.0/8");
  l.Add("fe80::/10");
  auto [doc, err] = l.MarshalTOML();
  ASSERT_FALSE(err);
  EXPECT_EQ(doc, toml::Value::Strings({"10.0.0.0/8", "fe80::/10"}));
  Netlist back;
  ASSERT_FALSE(back.UnmarshalTOML(Document(doc)));
  EXPECT_EQ(back, l);
  EXPECT_EQ(Netlist().MarshalTOML().first, toml::Value::List());
}

TEST(Netlist, UnmarshalTOMLAppendsUntilTheFirstBadText) {
  struct Case {
    const char* name;
    toml::Value doc;
    std::vector<std::string> want;  // after "192.168.0.0/16", already held
    const char* err;
  } cases[] = {
      {"good",
       toml::Value::Strings({"10.0.0.0/8", "::1/128"}),
       {"192.168.0.0/16", "10.0.0.0/8", "::1/128"},
       nullptr},
      {"bad second",
       toml::Value::Strings({"10.0.0.0/8", "10.0.0.0", "fe80::/10"}),
       {"192.168.0.0/16", "10.0.0.0/8"},
       "invalid CIDR address: \"10.0.0.0\""},
      {"not a list",
       toml::Value::String("10.0.0.0/8"),
       {"192.168.0.0/16"},
       "toml: : want list, have string"},
      {"not texts",
       toml::Value::List({toml::Value::String("10.0.0.0/8"), toml::Value::Int(1)}),
       {"192.168.0.0/16"},
       "toml: [1]: want string, have integer"},
      {"empty", toml::Value::List(), {"192.168.0.0/16"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Netlist l;
    l.Add("192.168.0.0/16");
    Error err = l.UnmarshalTOML(Document(c.doc));
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.err);
    }
    std::vector<std::string> got;
    for (const auto& n : l.Networks()) got.push_back(n.String());
    EXPECT_EQ(got, c.want);
  }
  // The reader's own error comes back as it is.
  Netlist l;
  Error readErr = common::errors::New("toml: line 3: bad text");
  EXPECT_EQ(l.UnmarshalTOML([&](toml::Value&) { return readErr; }), readErr);
}

}  // namespace
}  // namespace state::p2p::netutil
