// Three networks on loopback UDP sockets, real clock: they find and verify
// one another from one fallback node, a lookup returns the others, and
// Close ends every thread they started.
#include "p2p/discv5/udp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "metrics/thread.h"
#include "p2p/discv5/network.h"
#include "p2p/discv5/network_testing.h"

namespace state::p2p::discv5 {
namespace {

using namespace std::chrono_literals;

netutil::Netlist Loopback() {
  netutil::Netlist l;
  l.Add("127.0.0.0/8");
  return l;
}

std::unique_ptr<Network> Listen(unsigned seed) {
  crypto::PrivateKey key = testing::SeedKey(seed);
  auto [conn, err] =
      udpTransport::listen(key, UDPAddr{common::ip::IP{127, 0, 0, 1}, 0}, Loopback());
  EXPECT_FALSE(err) << err.Message();
  if (err) return nullptr;
  return std::make_unique<Network>(key, conn, nullptr, std::nullopt);
}

// The identifiers in net's table.
std::set<NodeID> TableIDs(Network& net) {
  std::vector<Node> buf(8);
  int n = net.ReadRandomNodes(buf);
  std::set<NodeID> ids;
  for (int i = 0; i < n; ++i) ids.insert(buf[static_cast<size_t>(i)].ID);
  return ids;
}

bool Eventually(const std::function<bool()>& pred) {
  auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(UDPTransport, ThreeNetworksFindEachOther) {
  testing::InitOnce();
  const int64_t threadsBefore = metrics::LiveThreads();
  {
    std::unique_ptr<Network> a = Listen(11), b = Listen(12), c = Listen(13);
    ASSERT_TRUE(a && b && c);
    const Node na = a->Self(), nb = b->Self(), nc = c->Self();
    EXPECT_EQ(na.IP, (common::ip::IP{127, 0, 0, 1}));
    EXPECT_NE(na.UDP, 0);
    ASSERT_FALSE(b->SetFallbackNodes({na}));
    ASSERT_FALSE(c->SetFallbackNodes({na}));
    // Both verify the fallback node, and it verifies both.
    ASSERT_TRUE(Eventually([&] {
      return TableIDs(*a) == std::set<NodeID>{nb.ID, nc.ID} && TableIDs(*b).count(na.ID) == 1 &&
             TableIDs(*c).count(na.ID) == 1;
    }));
    // A lookup through the fallback node reaches the third network.
    std::vector<Node> found = b->Lookup(nc.ID);
    std::set<NodeID> ids;
    for (const Node& n : found) ids.insert(n.ID);
    EXPECT_EQ(ids, (std::set<NodeID>{na.ID, nb.ID, nc.ID}));
    // Now all three know and have verified one another.
    ASSERT_TRUE(Eventually([&] {
      return TableIDs(*a) == std::set<NodeID>{nb.ID, nc.ID} &&
             TableIDs(*b) == std::set<NodeID>{na.ID, nc.ID} &&
             TableIDs(*c) == std::set<NodeID>{na.ID, nb.ID};
    }));
    std::optional<Node> r = c->Resolve(nb.ID);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->addr(), nb.addr());
    a->Close();
    b->Close();
    c->Close();
  }
  // Loops and readers are joined by Close; timer threads end once their
  // last sleep (at most respTimeout) is over.
  EXPECT_TRUE(Eventually([&] { return metrics::LiveThreads() <= threadsBefore; }))
      << metrics::LiveThreads() << " threads, " << threadsBefore << " before";
}

TEST(UDPTransport, SendsOnlyWhereTheFilterAllows) {
  testing::InitOnce();
  crypto::PrivateKey key = testing::SeedKey(21);
  const UDPAddr any{common::ip::IP{127, 0, 0, 1}, 0};
  auto [rx, rerr] = udpTransport::listen(key, any, Loopback());
  ASSERT_FALSE(rerr) << rerr.Message();
  common::chan::Chan<ingressPacket> got(8);
  rx->start(&got);
  netutil::Netlist other;
  other.Add("127.0.0.2/32");
  struct Case {
    const char* name;
    std::optional<netutil::Netlist> filter;
    bool arrives;
  } cases[] = {{"outside the filter", other, false},
               {"inside", Loopback(), true},
               {"no filter", std::nullopt, true}};
  Node dest = NewNode(NodeID(), rx->localAddr().IP, rx->localAddr().Port, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, err] = udpTransport::listen(key, any, c.filter);
    ASSERT_FALSE(err);
    tx->sendFindnodeHash(&dest, common::Hash());
    tx->sendFindnodeHash(&dest, common::Hash());
    tx->Close();
    tx->Close();  // a second Close does nothing
    ingressPacket pkt;
    bool arrived = false;
    for (int i = 0; i < 200 && !arrived; ++i) {
      arrived = got.TryRecv(&pkt) == common::chan::Status::kOk;
      if (!arrived) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(arrived, c.arrives);
    if (arrived) {
      EXPECT_EQ(pkt.ev, findnodeHashPacket);
      EXPECT_EQ(pkt.remoteAddr.IP, (common::ip::IP{127, 0, 0, 1}));
    }
    while (got.TryRecv(&pkt) == common::chan::Status::kOk) {
    }
  }
  rx->Close();

  auto [bad, berr] =
      udpTransport::listen(key, UDPAddr{common::ip::IP{192, 0, 2, 1}, 1}, Loopback());
  EXPECT_EQ(bad, nullptr);
  EXPECT_NE(berr.Message().find("listen udp 192.0.2.1:1: bind: "), std::string::npos)
      << berr.Message();
}

}  // namespace
}  // namespace state::p2p::discv5
