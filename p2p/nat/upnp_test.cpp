/*
 * Tests the search for a gateway service and the back end that maps ports through it, with no real
 * network. The search cases fill a FakeNetwork's tables (search results, descriptions and SOAP
 * clients by URL), run searchOne, then compare the chosen back end and the recorded calls. The
 * remaining tests build upnp directly around one fake SOAP client, set its answers, and read its
 * log to see which requests went out and with what arguments.
 */
#include "p2p/nat/upnp.h"

#include <gtest/gtest.h>

#include "p2p/nat/nat_testing.h"

namespace state::p2p::nat {
namespace {

using testing::Addr;
using testing::FakeNetwork;
using testing::FakeUPnPClient;
using testing::OneDevice;

constexpr const char* kIP1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kIP2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
constexpr const char* kPPP1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// Registers a fake SOAP client under its full control URL and returns the same shared object, so a
// case can still change its answers. A client left unchanged reports a usable NAT: the cases
// expect it to be accepted.
std::shared_ptr<FakeUPnPClient> Client(FakeNetwork& f, const std::string& control) {
  auto c = std::make_shared<FakeUPnPClient>();
  f.soap[control] = c;
  return c;
}

TEST(SearchOne, AcceptsTheFirstServiceThatReportsNAT) {
  struct Case {
    const char* name;
    std::string deviceType;
    // Runs on a network made for this case alone and captures nothing, so no case depends on what
    // another one set up.
    std::function<void(FakeNetwork&)> setup;
    const char* want;                   // String() of the back end; "" for none
    std::vector<std::string> wantSOAP;  // soap clients made, in order
    int wantDescribed;                  // descriptions asked for
  } cases[] = {
      {"v1 IP service",
       std::string(kWANConnectionDevice1),
       [](FakeNetwork& f) {
         f.searches[std::string(kWANConnectionDevice1)].locations = {"http://gw/d.xml"};
         f.descriptions["http://gw/d.xml"] = OneDevice("http://192.168.1.1:5000/", {{kIP1, "/ip"}});
         Client(f, "http://192.168.1.1:5000/ip");
       },
       "UPNP IGDv1-IP1",
       {"soap http://192.168.1.1:5000/ip " + std::string(kIP1) + " 3000ms"},
       1},
      {"NAT disabled, then a failing status, then the PPP service",
       std::string(kWANConnectionDevice1),
       [](FakeNetwork& f) {
         f.searches[std::string(kWANConnectionDevice1)].locations = {"http://gw/d.xml"};
         f.descriptions["http://gw/d.xml"] =
             OneDevice("http://192.168.1.1:5000/", {{kIP1, "/a"}, {kIP1, "/b"}, {kPPP1, "/c"}});
         // The first value is true here, yet the service must be refused; the second one, false,
         // decides.
         Client(f, "http://192.168.1.1:5000/a")->status = {true, false};
         // A status call that fails rules out this service but must not end the search, so /c is
         // still reached.
         Client(f, "http://192.168.1.1:5000/b")->statusErr = common::errors::New("401");
         Client(f, "http://192.168.1.1:5000/c");
       },
       "UPNP IGDv1-PPP1",
       {"soap http://192.168.1.1:5000/a " + std::string(kIP1) + " 3000ms",
        "soap http://192.168.1.1:5000/b " + std::string(kIP1) + " 3000ms",
        "soap http://192.168.1.1:5000/c " + std::string(kPPP1) + " 3000ms"},
       1},
      {"rows of the other version and unknown types are not tried",
       std::string(kWANConnectionDevice1),
       [](FakeNetwork& f) {
         f.searches[std::string(kWANConnectionDevice1)].locations = {"http://gw/d.xml"};
         // Neither of the last two types may match. The one ending in ":10" begins with the whole
         // of kIP1, so a comparison by prefix would wrongly take it. The /v2 service has a working
         // client, so an empty result shows that it was passed over and not that it failed.
         f.descriptions["http://gw/d.xml"] =
             OneDevice("http://192.168.1.1:5000/",
                       {{kIP2, "/v2"},
                        {"urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3"},
                        {"urn:schemas-upnp-org:service:WANIPConnection:10", "/x"}});
         Client(f, "http://192.168.1.1:5000/v2");
       },
       "",
       {},
       1},
      {"v2 search takes version 2 of the IP service",
       std::string(kWANConnectionDevice2),
       [](FakeNetwork& f) {
         f.searches[std::string(kWANConnectionDevice2)].locations = {"http://gw/d.xml"};
         f.descriptions["http://gw/d.xml"] = OneDevice("http://192.168.1.1:5000/", {{kIP2, "/v2"}});
         Client(f, "http://192.168.1.1:5000/v2");
       },
       "UPNP IGDv2-IP2",
       {"soap http://192.168.1.1:5000/v2 " + std::string(kIP2) + " 3000ms"},
       1},
      {"embedded devices after the device's own services, control URL resolved",
       std::string(kWANConnectionDevice2),
       [](FakeNetwork& f) {
         f.searches[std::string(kWANConnectionDevice2)].locations = {"http://gw/d.xml"};
         // Builds two levels below the root device: wan holds the PPP service and inner, inside
         // it, holds the IP service. The expected SOAP order is therefore /own, then /igd/ctl/ppp,
         // then /ip.
         Device wan;
         wan.Services = {{kPPP1, "", "ctl/ppp"}};
         Device inner;
         inner.Services = {{kIP1, "", "../ip"}};
         wan.Devices = {inner};
         f.descriptions["http://gw/d.xml"] =
             OneDevice("http://192.168.1.1:5000/igd/", {{kIP1, "/own"}}, {wan});
         // The two outer services have to refuse; if one were accepted, the search would end
         // before the inner device and its place in the order would go untested.
         Client(f, "http://192.168.1.1:5000/own")->status = {false, false};
         Client(f, "http://192.168.1.1:5000/igd/ctl/ppp")->status = {false, false};
         Client(f, "http://192.168.1.1:5000/ip");
       },
       "UPNP IGDv2-IP1",
       {"soap http://192.168.1.1:5000/own " + std::string(kIP1) + " 3000ms",
        "soap http://192.168.1.1:5000/igd/ctl/ppp " + std::string(kPPP1) + " 3000ms",
        "soap http://192.168.1.1:5000/ip " + std::string(kIP1) + " 3000ms"},
       1},
      {"a device without description is skipped; the first accepted ends the search",
       std::string(kWANConnectionDevice1),
       [](FakeNetwork& f) {
         f.searches[std::string(kWANConnectionDevice1)].locations = {
             "http://a/d.xml", "http://b/d.xml", "http://c/d.xml"};
         f.descriptions["http://b/d.xml"] = OneDevice("http://192.168.1.1/", {{kIP1, "/b"}});
         f.descriptions["http://c/d.xml"] = OneDevice("http://192.168.1.2/", {{kIP1, "/c"}});
         Client(f, "http://192.168.1.1/b");
         Client(f, "http://192.168.1.2/c");
       },
       "UPNP IGDv1-IP1",
       {"soap http://192.168.1.1/b " + std::string(kIP1) + " 3000ms"},
       2},
      {"a failed search gives none",
       std::string(kWANConnectionDevice1),
       [](FakeNetwork& f) {
         // The result carries a location as well as an error, and that location leads to a working
         // service. Code that used the locations in spite of the error would find a back end and
         // fail this case.
         f.searches[std::string(kWANConnectionDevice1)] = {
             {"http://gw/d.xml"}, common::errors::New("no socket"), nullptr};
         f.descriptions["http://gw/d.xml"] = OneDevice("http://192.168.1.1/", {{kIP1, "/ip"}});
         Client(f, "http://192.168.1.1/ip");
       },
       "",
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeNetwork>();
    c.setup(*fake);
    // A null result means that no service was accepted; it is compared as "" below.
    InterfacePtr found = searchOne(fake->Make(), c.deviceType);
    EXPECT_EQ(found ? found->String() : "", c.want);
    std::vector<std::string> soap;
    int described = 0;
    // The log mixes several kinds of call. SOAP clients are compared by text and order,
    // descriptions by number alone, and other entries are ignored.
    for (const std::string& call : fake->log.Calls()) {
      if (call.starts_with("soap ")) soap.push_back(call);
      if (call.starts_with("describe ")) ++described;
    }
    EXPECT_EQ(soap, c.wantSOAP);
    EXPECT_EQ(described, c.wantDescribed);
  }
}

// Shares one SOAP client between the test and the back end, so answers set on it reach the back
// end and its log shows what was sent.
class UPnPBackEnd : public ::testing::Test {
 protected:
  std::shared_ptr<FakeNetwork> fake = std::make_shared<FakeNetwork>();
  std::shared_ptr<FakeUPnPClient> client = std::make_shared<FakeUPnPClient>();

  // The device needs no services because the client is handed over directly; base matters as the
  // source of the gateway's address. The network is taken from fake at the time of the call, so a
  // test that replaces or fills fake does so first.
  upnp Make(std::string base = "http://192.168.1.1:5000/") {
    return upnp(OneDevice(base, {}), "IGDv1-IP1", client, fake->Make());
  }
};

TEST_F(UPnPBackEnd, AddMappingDeletesThenAddsWithTheLocalAddress) {
  fake->ifaces = {{"lo", {Addr("127.0.0.1/8")}, {}},
                  {"eth0", {Addr("fe80::1/64"), Addr("192.168.1.23/24")}, {}}};
  upnp u = Make();
  EXPECT_FALSE(u.AddMapping("udp", 30303, 30304, "state", std::chrono::milliseconds(3900)));
  EXPECT_EQ(
      client->log.Calls(),
      (std::vector<std::string>{"DeletePortMapping(,30303,UDP)",
                                "AddPortMapping(,30303,UDP,30304,192.168.1.23,true,state,3)"}));
}

TEST_F(UPnPBackEnd, AddMappingGivesTheAddErrorAndIgnoresTheDeleteError) {
  fake->ifaces = {{"eth0", {Addr("192.168.1.23/24")}, {}}};
  Error conflict = common::errors::New("upnp: AddPortMapping: fault 718 ConflictInMappingEntry");
  // Both requests fail with this same error, so the returned value alone can't show which one it
  // came from; the count of two calls below proves that the add was tried.
  client->err = conflict;
  upnp u = Make();
  EXPECT_EQ(u.AddMapping("Tcp", 1, 2, "d", std::chrono::hours(1)), conflict);
  EXPECT_EQ(client->log.Calls().size(), 2u);  // the failed delete did not stop the add
  EXPECT_EQ(client->log.Calls()[1], "AddPortMapping(,1,TCP,2,192.168.1.23,true,d,3600)");
}

TEST_F(UPnPBackEnd, NoLocalAddressInTheGatewaysNetworkSendsNothing) {
  fake->ifaces = {{"eth0", {Addr("10.0.0.5/8"), Addr("192.168.2.23/24")}, {}}};
  upnp u = Make();
  Error err = u.AddMapping("udp", 30303, 30303, "state", std::chrono::seconds(60));
  EXPECT_EQ(err.Message(), "could not find local address in same net as 192.168.1.1:5000");
  EXPECT_TRUE(client->log.Calls().empty());
}

TEST_F(UPnPBackEnd, InternalAddress) {
  struct Case {
    const char* name;
    std::string base;
    std::vector<NetInterface> ifaces;
    // Fails the listing as a whole; an error for a single interface is the third member of its
    // NetInterface.
    Error listErr;
    std::map<std::string, std::vector<common::ip::IP>> hosts;
    const char* want;  // the address, or the error text
  } cases[] = {
      {"first address whose network holds the gateway",
       "http://192.168.1.1:5000/",
       {{"eth0", {Addr("192.168.1.23"), Addr("192.168.1.24/24"), Addr("192.168.1.25/24")}, {}}},
       {},
       {},
       "192.168.1.24"},
      {"a host name resolved, its first IPv4 address used",
       "http://router.lan:80/",
       {{"eth0", {Addr("10.9.9.9/8")}, {}}},
       {},
       {{"router.lan", {*common::ip::Parse("fd00::1"), *common::ip::Parse("10.0.0.1")}}},
       "10.9.9.9"},
      {"no port: the scheme's",
       "http://192.168.1.1/",
       {},
       {},
       {},
       "could not find local address in same net as 192.168.1.1:80"},
      {"resolver error", "http://router.lan:80/", {}, {}, {}, "lookup failed"},
      {"IPv6 gateway",
       "http://[fe80::1]:80/",
       {{"eth0", {Addr("fe80::2/64")}, {}}},
       {},
       {},
       "no IPv4 address for \"fe80::1\""},
      {"listing fails",
       "http://192.168.1.1:5000/",
       {},
       common::errors::New("getifaddrs: EMFILE"),
       {},
       "getifaddrs: EMFILE"},
      {"an interface's addresses fail",
       "http://192.168.1.1:5000/",
       {{"eth0", {}, common::errors::New("no addresses")}, {"eth1", {Addr("192.168.1.5/24")}, {}}},
       {},
       {},
       "no addresses"},
  };
  for (const Case& c : cases) {
    // A new network for each case keeps hosts and errors from carrying over; it must be in place
    // before Make is called below.
    fake = std::make_shared<FakeNetwork>();
    fake->ifaces = c.ifaces;
    fake->ifacesErr = c.listErr;
    fake->hosts = c.hosts;
    auto [ip, err] = Make(c.base).internalAddress();
    EXPECT_EQ(err ? err.Message() : common::ip::String(ip), c.want) << c.name;
  }
}

TEST_F(UPnPBackEnd, DeleteExternalIPAndString) {
  upnp u = Make();
  EXPECT_EQ(u.String(), "UPNP IGDv1-IP1");
  // The internal port 1234 does not appear in the request: external port and protocol are enough
  // to name the mapping.
  EXPECT_FALSE(u.DeleteMapping("tcp", 30303, 1234));
  EXPECT_EQ(client->log.Calls(), std::vector<std::string>{"DeletePortMapping(,30303,TCP)"});

  struct Case {
    const char* answer;
    // When set, it must win over the answer: the last case pairs a valid address with an error and
    // expects the error.
    Error err;
    const char* want;
  } cases[] = {
      {"203.0.113.9", {}, "203.0.113.9"},
      {"2001:db8::1", {}, "2001:db8::1"},
      {"not-an-ip", {}, "bad IP in response"},
      {"", {}, "bad IP in response"},
      {"203.0.113.9", common::errors::New("upnp: GetExternalIPAddress: HTTP status 500"),
       "upnp: GetExternalIPAddress: HTTP status 500"},
  };
  for (const Case& c : cases) {
    client->externalIP = c.answer;
    // Assigned for every case, since the client is shared; an empty Error clears what an earlier
    // case left behind.
    client->err = c.err;
    auto [ip, err] = u.ExternalIP();
    EXPECT_EQ(err ? err.Message() : common::ip::String(ip), c.want) << c.answer;
    if (std::string(c.want) == "bad IP in response") {
      // Equal text is not enough here: callers must be able to compare the error with errBadIP
      // itself.
      EXPECT_EQ(err, errBadIP);
    }
  }
}

}  // namespace
}  // namespace state::p2p::nat
