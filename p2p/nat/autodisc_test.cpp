/*
 * Runs the wrapper that AnyWith makes against a fake network, to check that discovery happens
 * once, that its result is kept whether good or bad, and that a back end which succeeds too late
 * is dropped. Gates hold a chosen search or probe back, so a test decides what is still running
 * when it looks. The fakes log the calls they get, which shows what was asked and how often. Each
 * test starts a watchdog first, because a mistake in the locking would show as a hang.
 */
#include "p2p/nat/autodisc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "p2p/nat/nat_testing.h"
#include "p2p/nat/network.h"
#include "p2p/nat/upnp.h"
#include "testutil/watchdog.h"

namespace state::p2p::nat {
namespace {

using testing::FakeNetwork;
using testing::FakePMPClient;
using testing::FakeUPnPClient;
using testing::Gate;

constexpr const char* kNoRouter = "no UPnP or NAT-PMP router discovered";

// Matching by prefix lets "search " count the searches for all device types, while "search " with
// a type added counts the searches for that one.
size_t Count(const FakeNetwork& f, std::string_view prefix) {
  auto calls = f.log.Calls();
  return std::count_if(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.starts_with(prefix); });
}

// Polls until cond holds; the test's watchdog bounds the wait.
template <class F>
void WaitFor(F cond) {
  while (!cond()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A UPnP gateway of the given search type answering with service type at
// http://192.168.1.1:5000/ctl.
std::shared_ptr<FakeUPnPClient> AddUPnP(FakeNetwork& f, std::string_view deviceType,
                                        std::string serviceType) {
  // The fake entries form a chain: the search answers with this location, the location serves the
  // description, and its "/ctl" read against the base gives the address under which the client is
  // stored. If one link differs, the gateway is not found.
  std::string loc = "http://192.168.1.1:5000/desc.xml";
  f.searches[std::string(deviceType)].locations = {loc};
  f.descriptions[loc] = testing::OneDevice("http://192.168.1.1:5000/", {{serviceType, "/ctl"}});
  auto c = std::make_shared<FakeUPnPClient>();
  f.soap["http://192.168.1.1:5000/ctl"] = c;
  return c;
}

// A NAT-PMP gateway at 192.168.1.1, guessed from 192.168.1.23/24.
void AddPMP(FakeNetwork& f, std::function<std::shared_ptr<pmpClient>()> make) {
  f.ifaces = {{"eth0", {testing::Addr("192.168.1.23/24")}, {}}};
  f.pmp[{192, 168, 1, 1}] = std::move(make);
}

TEST(Autodisc, FailedDiscoveryRunsOnceForConcurrentCallersAndStaysFailed) {
  testutil::Watchdog wd("failed discovery");
  auto fake = std::make_shared<FakeNetwork>();
  auto gate = std::make_shared<Gate>();
  fake->searches[std::string(kWANConnectionDevice1)].gate = gate;  // keeps discovery running
  InterfacePtr nat = AnyWith(fake->Make());
  EXPECT_EQ(nat->String(), "UPnP or NAT-PMP");
  EXPECT_TRUE(fake->log.Calls().empty()) << "making the wrapper asked the network";

  // Sized before the threads start, and each thread writes only its own element, so the strings
  // need no lock. The eight callers split by i % 3 into three ExternalIP, three AddMapping and two
  // DeleteMapping calls.
  std::vector<std::string> got(8);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < got.size(); ++i) {
    callers.emplace_back([&, i] {
      switch (i % 3) {
        case 0:
          got[i] = nat->ExternalIP().second.Message();
          break;
        case 1:
          got[i] = nat->AddMapping("tcp", 1, 1, "x", std::chrono::seconds(1)).Message();
          break;
        default:
          got[i] = nat->DeleteMapping("tcp", 1, 1).Message();
      }
    });
  }
  // The logged search proves that discovery has begun and is held at the gate. Some callers may
  // not have reached the wrapper yet; they get the kept result, so the counts below hold in either
  // case.
  WaitFor([&] { return Count(*fake, "search " + std::string(kWANConnectionDevice1)) == 1; });
  gate->Open();
  for (auto& t : callers) t.join();
  for (const std::string& m : got) EXPECT_EQ(m, kNoRouter);
  // One run: each search once, the interfaces listed once for NAT-PMP.
  EXPECT_EQ(Count(*fake, "search "), 2u);
  EXPECT_EQ(Count(*fake, "interfaces"), 1u);

  // Taken after the first round: if the log is no longer than this after two more requests, they
  // were answered from the kept failure.
  size_t asked = fake->log.Calls().size();
  EXPECT_EQ(nat->ExternalIP().second.Message(), kNoRouter);
  EXPECT_EQ(nat->AddMapping("udp", 2, 2, "y", std::chrono::seconds(5)).Message(), kNoRouter);
  EXPECT_EQ(fake->log.Calls().size(), asked) << "a failed discovery was repeated";
  EXPECT_EQ(nat->String(), "UPnP or NAT-PMP");
}

TEST(Autodisc, ForwardsToTheBackEndFoundAndNamesIt) {
  testutil::Watchdog wd("found back ends");
  struct Case {
    const char* name;
    bool upnp;  // else NAT-PMP
    const char* wantString;
    const char* wantIP;
  } cases[] = {
      {"NAT-PMP", false, "NAT-PMP(192.168.1.1)", "203.0.113.7"},
      {"UPnP v1 IP", true, "UPNP IGDv1-IP1", "203.0.113.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeNetwork>();
    std::shared_ptr<FakeUPnPClient> igd;
    auto pmpClient = std::make_shared<FakePMPClient>();
    if (c.upnp) {
      igd = AddUPnP(*fake, kWANConnectionDevice1, "urn:schemas-upnp-org:service:WANIPConnection:1");
    } else {
      AddPMP(*fake, [pmpClient] { return pmpClient; });
    }
    InterfacePtr nat = AnyWith(fake->Make());
    // Nothing has been asked yet, so the text is still what the wrapper seeks; ExternalIP below is
    // the call that starts discovery.
    EXPECT_EQ(nat->String(), "UPnP or NAT-PMP");
    auto [ip, err] = nat->ExternalIP();
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(common::ip::String(ip), c.wantIP);
    EXPECT_EQ(nat->String(), c.wantString);
    // The same request reaches the two fakes in different forms. UPnP has a delete action, called
    // with an empty remote host and the protocol in capitals; NAT-PMP removes a mapping by asking
    // for one with external port 0 and lifetime 0.
    EXPECT_FALSE(nat->DeleteMapping("tcp", 30303, 30303));
    if (c.upnp) {
      EXPECT_EQ(igd->log.Calls().back(), "DeletePortMapping(,30303,TCP)");
    } else {
      EXPECT_EQ(pmpClient->log.Calls().back(), "AddPortMapping(tcp,30303,0,0)");
    }
  }
}

TEST(Autodisc, StringWaitsForARunningDiscovery) {
  testutil::Watchdog wd("String during discovery");
  auto fake = std::make_shared<FakeNetwork>();
  AddUPnP(*fake, kWANConnectionDevice1, "urn:schemas-upnp-org:service:WANIPConnection:1");
  auto gate = std::make_shared<Gate>();
  // Added to the search entry that AddUPnP has filled, so the search is held first and then still
  // answers with the gateway.
  fake->searches[std::string(kWANConnectionDevice1)].gate = gate;
  InterfacePtr nat = AnyWith(fake->Make());
  std::thread caller([&] { nat->ExternalIP(); });
  // Discovery must hold the lock before the reader starts; otherwise String could get in first and
  // rightly answer with the text for nothing found yet.
  WaitFor([&] { return Count(*fake, "search " + std::string(kWANConnectionDevice1)) == 1; });
  std::string during;
  std::thread reader([&] { during = nat->String(); });
  // Give the reader time to reach the lock; a String that did not wait would
  // answer "UPnP or NAT-PMP" before the gate opens.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate->Open();
  caller.join();
  reader.join();
  // Read only after the join, since the reader thread writes it.
  EXPECT_EQ(during, "UPNP IGDv1-IP1");
}

TEST(Autodisc, LateLoserIsDroppedWithoutBlocking) {
  testutil::Watchdog wd("late loser");
  auto fake = std::make_shared<FakeNetwork>();
  AddUPnP(*fake, kWANConnectionDevice1, "urn:schemas-upnp-org:service:WANIPConnection:1");
  auto probeGate = std::make_shared<Gate>();
  auto freed = std::make_shared<Gate>();
  // The client is made inside the function and the test keeps no pointer to it. A pointer held
  // here would keep it alive, and the wait on freed would not end.
  AddPMP(*fake, [probeGate, freed] {
    auto c = std::make_shared<FakePMPClient>();
    c->gate = probeGate;
    c->destroyed = freed;
    return c;
  });
  InterfacePtr nat = AnyWith(fake->Make());
  // Returns while the NAT-PMP probe is still held, which shows that the first success settles
  // discovery without waiting for the other attempt.
  ASSERT_FALSE(nat->ExternalIP().second);
  EXPECT_EQ(nat->String(), "UPNP IGDv1-IP1");
  // NAT-PMP now succeeds, after the answer was chosen: its back end must be
  // dropped, which frees its client, and its task must not wait for anyone.
  probeGate->Open();
  freed->Wait();
  EXPECT_EQ(nat->String(), "UPNP IGDv1-IP1");
}

TEST(Autodisc, TheSecondDeviceTypeCanWin) {
  testutil::Watchdog wd("UPnP search race");
  auto fake = std::make_shared<FakeNetwork>();
  // Only the second device type has a gateway. The service type is the same as in the other tests,
  // so the "IGDv2" expected below comes from the search that found it.
  AddUPnP(*fake, kWANConnectionDevice2, "urn:schemas-upnp-org:service:WANIPConnection:1");
  auto slow = std::make_shared<Gate>();
  fake->searches[std::string(kWANConnectionDevice1)].gate = slow;  // never answers in time
  InterfacePtr nat = AnyWith(fake->Make());
  ASSERT_FALSE(nat->ExternalIP().second);
  EXPECT_EQ(nat->String(), "UPNP IGDv2-IP1");
  // Lets go of the search still held, which nothing else would release.
  slow->Open();
}

}  // namespace
}  // namespace state::p2p::nat
