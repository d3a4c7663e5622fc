/*
 * Tests gateway guessing, the translation of mappings into client calls, and discovery, with fakes
 * in place of the network, the clients and the clock. Guessing is fed interface lists from a
 * table, and the mapping tests compare the calls the fake client logged. The discovery tests share
 * a fixture whose network hands each probe a client prepared in advance, and the window passes
 * only when a test advances the clock.
 */
#include "p2p/nat/pmp.h"

#include <gtest/gtest.h>

#include <thread>

#include "p2p/nat/nat_testing.h"
#include "testutil/watchdog.h"

namespace state::p2p::nat {
namespace {

using testing::Addr;
using testing::FakeNetwork;
using testing::FakePMPClient;
using testing::Gate;

using Gateways = std::vector<std::array<uint8_t, 4>>;

// Joins the addresses with spaces, so one string shows values, order and repeats; no candidates
// give an empty string.
std::string Texts(const Gateways& gws) {
  std::string s;
  for (const auto& g : gws) {
    if (!s.empty()) s += ' ';
    s += common::ip::String(g);
  }
  return s;
}

TEST(GuessGateways, PrivateNetworksGiveTheirFirstHost) {
  Init();
  struct Case {
    const char* name;
    std::vector<NetInterface> ifaces;
    Error listErr;
    const char* want;  // candidates in order
  } cases[] = {
      {"192.168.1.23/24", {{"eth0", {Addr("192.168.1.23/24")}, {}}}, {}, "192.168.1.1"},
      {"10.1.2.3/8", {{"eth0", {Addr("10.1.2.3/8")}, {}}}, {}, "10.0.0.1"},
      {"172.16/12 edges",
       {{"eth0", {Addr("172.31.255.254/12"), Addr("172.32.0.5/16")}, {}}},
       {},
       "172.16.0.1"},
      {"host route keeps its address", {{"tun0", {Addr("10.8.0.6/32")}, {}}}, {}, "10.8.0.7"},
      {"IPv4-mapped address with a 16-byte mask",
       {{"eth0", {{*common::ip::Parse("::ffff:192.168.7.9"), Addr("::/120").mask}}, {}}},
       {},
       "192.168.7.1"},
      {"only public and IPv6 addresses",
       {{"eth0", {Addr("203.0.113.5/24"), Addr("fe80::1/64"), Addr("fd00::5/8")}, {}},
        {"lo", {Addr("127.0.0.1/8"), Addr("::1/128")}, {}}},
       {},
       ""},
      {"an address without a mask", {{"eth0", {Addr("192.168.1.23")}, {}}}, {}, ""},
      {"in order, repeats kept",
       {{"eth0", {Addr("192.168.1.23/24"), Addr("192.168.1.99/24")}, {}},
        {"wlan0", {Addr("10.0.5.5/16")}, {}}},
       {},
       "192.168.1.1 192.168.1.1 10.0.0.1"},
      {"listing interfaces fails",
       {{"eth0", {Addr("192.168.1.23/24")}, {}}},
       common::errors::New("no interfaces"),
       ""},
      {"listing an interface's addresses fails: stop with those found",
       {{"eth0", {Addr("192.168.1.23/24")}, {}},
        {"eth1", {}, common::errors::New("no addresses")},
        {"eth2", {Addr("10.0.0.9/8")}, {}}},
       {},
       "192.168.1.1"},
  };
  for (const Case& c : cases) {
    // Returns the row's interfaces even beside an error, so the failing row also shows that they
    // are ignored then.
    auto lister = [&] { return std::pair{c.ifaces, c.listErr}; };
    EXPECT_EQ(Texts(guessGateways(lister)), c.want) << c.name;
  }
}

// AddMapping takes the external port first and the client the internal one, so a row with two
// different ports, 30304 and 30303, catches a swap.
TEST(PMP, TranslatesMappingsToTheClient) {
  struct Case {
    const char* name;
    std::function<Error(pmp&)> call;
    Error want;
    // Empty where the lifetime is refused, since the client must not be called then.
    std::vector<std::string> wantCalls;
  } cases[] = {
      {"lifetime 0 is refused",
       [](pmp& p) { return p.AddMapping("TCP", 30303, 30303, "state", Duration::zero()); },
       errLifetime,
       {}},
      {"negative lifetime is refused",
       [](pmp& p) { return p.AddMapping("udp", 1, 1, "state", -std::chrono::seconds(3)); },
       errLifetime,
       {}},
      {"2.5 s asks for 2 s, lower-case protocol, name unused",
       [](pmp& p) {
         return p.AddMapping("TCP", 30304, 30303, "unused", std::chrono::milliseconds(2500));
       },
       {},
       {"AddPortMapping(tcp,30303,30304,2)"}},
      {"delete is port 0 for 0 s from the internal port",
       [](pmp& p) { return p.DeleteMapping("TCP", 40000, 30303); },
       {},
       {"AddPortMapping(tcp,30303,0,0)"}},
      {"udp as given",
       [](pmp& p) { return p.DeleteMapping("udp", 1, 2); },
       {},
       {"AddPortMapping(udp,2,0,0)"}},
  };
  for (const Case& c : cases) {
    // A new client for each row, so the log holds that row's calls alone.
    auto client = std::make_shared<FakePMPClient>();
    pmp p({192, 168, 1, 1}, client);
    EXPECT_EQ(c.call(p), c.want) << c.name;
    EXPECT_EQ(client->log.Calls(), c.wantCalls) << c.name;
  }
}

TEST(PMP, ExternalIPAndString) {
  auto client = std::make_shared<FakePMPClient>();
  pmp p({192, 168, 1, 1}, client);
  EXPECT_EQ(p.String(), "NAT-PMP(192.168.1.1)");
  auto [ip, err] = p.ExternalIP();
  ASSERT_FALSE(err);
  EXPECT_EQ(ip, (common::ip::IP{203, 0, 113, 7}));

  // From here the fake fails, and both calls must hand on its error unchanged.
  Error refused = common::errors::New("NAT-PMP: gateway refused the request: network failure");
  client->err = refused;
  EXPECT_EQ(p.ExternalIP().second, refused);
  EXPECT_EQ(p.AddMapping("tcp", 1, 1, "", std::chrono::seconds(1)), refused);
}

class DiscoverPMP : public ::testing::Test {
 protected:
  std::shared_ptr<FakeNetwork> fake = std::make_shared<FakeNetwork>();
  testutil::Watchdog wd{"NAT-PMP discovery"};

  // Candidates 192.168.1.1 and 10.0.0.1, in that order.
  void TwoCandidates() {
    fake->ifaces = {{"eth0", {Addr("192.168.1.23/24")}, {}}, {"eth1", {Addr("10.1.2.3/8")}, {}}};
  }
  // The test keeps the same client the probe will get, so it can block it beforehand and read
  // sawCancel afterwards.
  std::shared_ptr<FakePMPClient> Client(std::array<uint8_t, 4> gw) {
    auto c = std::make_shared<FakePMPClient>();
    fake->pmp[gw] = [c] { return c; };
    return c;
  }
};

// The log holds the interface listing and no "pmp" entry, so no client was asked for.
TEST_F(DiscoverPMP, NoCandidatesGiveNoneWithoutProbing) {
  fake->ifaces = {{"eth0", {Addr("203.0.113.5/24"), Addr("fe80::1/64")}, {}}};
  EXPECT_EQ(discoverPMP(fake->Make()), nullptr);
  EXPECT_EQ(fake->log.Calls(), std::vector<std::string>{"interfaces"});
}

// The blocked candidate comes first in the list, so the result depends on who answers and not on
// position.
TEST_F(DiscoverPMP, FirstAnsweringCandidateWinsAndTheOthersAreCancelled) {
  TwoCandidates();
  auto never = std::make_shared<Gate>();
  auto first = Client({192, 168, 1, 1});
  first->gate = never;  // stays silent
  Client({10, 0, 0, 1});
  InterfacePtr found = discoverPMP(fake->Make());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->String(), "NAT-PMP(10.0.0.1)");
  // The silent probe does not outlive discovery.
  while (!first->sawCancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Both were probed, each with its own client.
  auto calls = fake->log.Calls();
  // Counted, not compared in order, because the probes run concurrently.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pmp 192.168.1.1"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pmp 10.0.0.1"), 1);
}

// Discovery has to return once the last probe has failed; waiting for the window would hang, as
// nothing advances the clock.
TEST_F(DiscoverPMP, AllFailingGiveNoneBeforeTheWindowEnds) {
  TwoCandidates();                                // no clients in the table: every probe fails
  EXPECT_EQ(discoverPMP(fake->Make()), nullptr);  // the manual clock never moves
}

TEST_F(DiscoverPMP, TheWindowEndsDiscoveryAndCancelsTheProbes) {
  TwoCandidates();
  auto never = std::make_shared<Gate>();
  auto a = Client({192, 168, 1, 1});
  auto b = Client({10, 0, 0, 1});
  a->gate = never;
  b->gate = never;
  InterfacePtr found;
  // On its own thread, because discoverPMP blocks until the clock is advanced below. found is read
  // only after the join.
  std::thread discovery([&] { found = discoverPMP(fake->Make()); });
  // Advancing before the timer sleeps would leave it due later than the test assumes.
  fake->clock->WaitForSleepers(1);  // the window's timer
  fake->clock->Advance(std::chrono::milliseconds(999));
  // Nothing yet: a probe would have been cancelled.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(a->sawCancel);
  // 999 + 1 = 1000 ms completes the window.
  fake->clock->Advance(std::chrono::milliseconds(1));
  discovery.join();
  EXPECT_EQ(found, nullptr);
  while (!a->sawCancel || !b->sawCancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace state::p2p::nat
