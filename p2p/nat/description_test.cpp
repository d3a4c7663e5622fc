/*
 * Checks the description reader on XML text held in the test and the URL resolver on pairs of base
 * and reference, without any network. One gateway document serves most parsing cases: Doc puts a
 * URLBase element, or nothing, in its marked place. The tests then compare the device tree, the
 * order of the service walk, the base chosen and the exact error texts.
 */
#include "p2p/nat/description.h"

#include <gtest/gtest.h>

namespace state::p2p::nat {
namespace {

// Drops the parse error, so it suits only URLs known to be well formed.
common::url::URL U(std::string_view s) { return common::url::Parse(s).first; }

// One service sits on the root device and two lie two levels down, under a device that has no
// service list, so finding them takes a walk through a level with nothing to offer. The SCPDURL
// and specVersion elements are there to be skipped.
constexpr const char* kGateway = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  %BASE%
  <device>
    <deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
    <friendlyName>Home gateway</friendlyName>
    <UDN>uuid:1</UDN>
    <serviceList>
      <service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>
        <serviceId>urn:upnp-org:serviceId:L3F</serviceId><controlURL>/l3f</controlURL></service>
    </serviceList>
    <deviceList>
      <device>
        <deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
        <deviceList>
          <device>
            <deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
            <serviceList>
              <service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
                <serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
                <controlURL>/ctl/IPConn</controlURL><SCPDURL>/x.xml</SCPDURL></service>
              <service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>
                <controlURL>ppp</controlURL></service>
            </serviceList>
          </device>
        </deviceList>
      </device>
    </deviceList>
  </device>
</root>)";

std::string Doc(std::string_view base) {
  std::string s = kGateway;
  // 6 is the length of "%BASE%"; an empty base simply removes the marker.
  s.replace(s.find("%BASE%"), 6, base);
  return s;
}

TEST(ParseDescription, DevicesServicesAndTheBaseURL) {
  // With no URLBase in the document, the location passed here must come back as the base.
  auto [root, err] = ParseDescription(Doc(""), U("http://192.168.1.1:5000/rootDesc.xml"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(root.URLBase.String(), "http://192.168.1.1:5000/rootDesc.xml");
  EXPECT_EQ(root.Root.FriendlyName, "Home gateway");
  EXPECT_EQ(root.Root.UDN, "uuid:1");
  std::vector<std::string> visited;
  VisitServices(root.Root, [&](const Service& s) {
    visited.push_back(s.ServiceType + " " + s.ControlURL);
    // False asks for the next service, so the walk covers the whole tree.
    return false;
  });
  EXPECT_EQ(visited, (std::vector<std::string>{
                         "urn:schemas-upnp-org:service:Layer3Forwarding:1 /l3f",
                         "urn:schemas-upnp-org:service:WANIPConnection:1 /ctl/IPConn",
                         "urn:schemas-upnp-org:service:WANPPPConnection:1 ppp",
                     }));
  EXPECT_EQ(root.Root.Devices[0].Devices[0].Services[0].ServiceId,
            "urn:upnp-org:serviceId:WANIPConn1");
  // Visiting stops at the first service the callback takes.
  int calls = 0;
  // The second service belongs to the innermost device, so the true result has to travel back
  // through two levels of recursion. A count of 2 shows that the third service, beside it, was not
  // visited.
  EXPECT_TRUE(VisitServices(root.Root, [&](const Service&) { return ++calls == 2; }));
  EXPECT_EQ(calls, 2);

  // The two hosts differ, so the result tells which one was used: the document's own URLBase wins
  // over the location.
  auto [based, berr] = ParseDescription(Doc("<URLBase>http://10.0.0.1:80/</URLBase>"),
                                        U("http://192.168.1.1:5000/rootDesc.xml"));
  ASSERT_FALSE(berr);
  EXPECT_EQ(based.URLBase.String(), "http://10.0.0.1:80/");
}

TEST(ParseDescription, Errors) {
  struct Case {
    // A std::string because Doc returns a temporary; a plain pointer into it would dangle once the
    // table is built.
    std::string doc;
    const char* want;
  } cases[] = {
      {"<html><body/></html>", "upnp: description has no <root> element"},
      {"<root><specVersion/></root>", "upnp: description has no <device>"},
      {Doc("<URLBase>/relative</URLBase>"), "upnp: bad URLBase: \"/relative\" is not absolute"},
      {Doc("<URLBase>http://h:x/</URLBase>"),
       "upnp: bad URLBase: parse \"http://h:x/\": invalid port \":x\" after host"},
      {"<root><device>", "xml: no element found at line 1"},
  };
  // The messages show which check stopped the parse. "/relative" is a valid URL and fails only for
  // want of a scheme and host, while the unclosed document fails in the XML reader, before its
  // root's name is looked at.
  for (const Case& c : cases) {
    auto [root, err] = ParseDescription(c.doc, U("http://192.168.1.1/d.xml"));
    EXPECT_EQ(err.Message(), c.want) << c.doc;
  }
}

TEST(ResolveReference, ControlURLsAgainstTheBase) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"http://192.168.1.1:5000/rootDesc.xml", "/ctl/IPConn", "http://192.168.1.1:5000/ctl/IPConn"},
      {"http://192.168.1.1:5000/igd/rootDesc.xml", "ctl/IPConn",
       "http://192.168.1.1:5000/igd/ctl/IPConn"},
      {"http://192.168.1.1:5000/a/b/", "../c", "http://192.168.1.1:5000/a/c"},
      {"http://192.168.1.1:5000/a/b/", "./c/./d/..", "http://192.168.1.1:5000/a/b/c/"},
      {"http://192.168.1.1:5000/a", "../../../x", "http://192.168.1.1:5000/x"},
      {"http://192.168.1.1:5000", "ctl", "http://192.168.1.1:5000/ctl"},
      {"http://192.168.1.1:5000/d.xml", "http://10.0.0.1/ctl", "http://10.0.0.1/ctl"},
      {"http://192.168.1.1:5000/d.xml", "//10.0.0.2:81/ctl", "http://10.0.0.2:81/ctl"},
      {"http://192.168.1.1:5000/d.xml?x=1", "/ctl?y=2", "http://192.168.1.1:5000/ctl?y=2"},
      {"http://192.168.1.1:5000/d.xml", "", "http://192.168.1.1:5000/d.xml"},
  };
  // For example, "../c" on "/a/b/" joins to "/a/b/../c"; the ".." removes b and leaves "/a/c". A
  // base without the final slash, such as "/a", loses its last element before joining.
  for (const Case& c : cases) {
    auto [u, err] = ResolveReference(U(c.base), c.ref);
    ASSERT_FALSE(err) << c.ref << ": " << err.Message();
    EXPECT_EQ(u.String(), c.want) << c.base << " + " << c.ref;
  }
  // The port is not a number, so the reference itself does not parse and the parser's error comes
  // back, however good the base is.
  EXPECT_TRUE(ResolveReference(U("http://h/"), "http://h:bad/").second);
}

}  // namespace
}  // namespace state::p2p::nat
