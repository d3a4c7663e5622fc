// The caller side against a running loop on the in-memory wire with a
// stopped clock: lookups, Resolve, fallback nodes, topics, and everything
// after Close. Waits are bounded; a lookup that needs time gets it from a
// helper that moves the clock on until the call returns.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "crypto/crypto.h"
#include "p2p/discv5/network.h"
#include "p2p/discv5/network_testing.h"

namespace state::p2p::discv5 {
namespace {

using namespace std::chrono_literals;
using testing::MemNet;
using testing::Peer;
using testing::Types;

// Runs f on a thread while moving the fake clock on in steps of step; the
// fake time that passed. Fails the test when f has not returned after 20 s
// of real time.
template <class F>
Duration RunAdvancing(F f, Duration step = 50ms) {
  auto& clock = testing::FakeClock();
  auto start = clock.Now();
  auto fut = std::async(std::launch::async, std::move(f));
  auto end = std::chrono::steady_clock::now() + 20s;
  while (fut.wait_for(2ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "call did not return";
      break;
    }
    clock.Advance(step);
  }
  fut.get();
  return clock.Now().Sub(start);
}

// Waits (bounded) for a datagram of type t at p.
std::optional<ingressPacket> Await(Peer& p, nodeEvent t) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    for (ingressPacket& pkt : p.Received()) {
      if (pkt.ev == t) return std::move(pkt);
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

class NetworkOpsTest : public ::testing::Test {
 protected:
  Peer& AddPeer(uint8_t b) {
    peers.push_back(std::make_unique<Peer>(m.wire, 100u + b, UDPAddr{common::ip::IP{10, 0, 2, b}, 30000}));
    return *peers.back();
  }
  // p as a known node in the table.
  void MakeKnown(Peer& p) {
    m.OnLoop([&] { m.net->transition(m.net->internSender(p.id, p.addr), known); });
    p.Received();
  }

  MemNet m;
  std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(NetworkOpsTest, LookupOnEmptyTableGivesOnlySelf) {
  std::vector<Node> got = m.net->Lookup(NodeID());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, m.net->Self().ID);
}

TEST_F(NetworkOpsTest, ResolveReturnsAtTheFirstMatch) {
  Peer& talker = AddPeer(1);
  Peer& silent = AddPeer(2);
  Peer& wanted = AddPeer(3);
  MakeKnown(talker);
  MakeKnown(silent);
  auto fut = std::async(std::launch::async, [&] { return m.net->Resolve(wanted.id); });
  std::optional<ingressPacket> q = Await(talker, findnodeHashPacket);
  ASSERT_TRUE(q);
  EXPECT_EQ(std::get<findnodeHash>(q->data).Target,
            crypto::Keccak256Hash(std::span<const uint8_t>(wanted.id.data(), 64)));
  talker.Send(testing::kNetAddr, neighbors{{wanted.Record()}, m.wallNow + 20, {}});
  // The silent peer never answers and the clock stands still: only the
  // match can end the call.
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  std::optional<Node> got = fut.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ID, wanted.id);
  EXPECT_EQ(got->addr(), wanted.addr);
  // The found node is being verified.
  EXPECT_TRUE(Await(wanted, pingPacket));
}

TEST_F(NetworkOpsTest, LookupWithSilentPeersEndsAfterATimeoutPerRound) {
  Peer& a = AddPeer(1);
  Peer& b = AddPeer(2);
  MakeKnown(a);
  MakeKnown(b);
  std::vector<Node> got;
  std::optional<Node> resolved{Node()};
  Duration took = RunAdvancing([&] { got = m.net->Lookup(NodeID()); });
  EXPECT_GE(took, respTimeout);
  EXPECT_EQ(got.size(), 3u);  // self and both peers, nothing more learnt
  // Nobody knows this identifier: absent.
  RunAdvancing([&] { resolved = m.net->Resolve(testing::ValidRecord(9).ID); });
  EXPECT_FALSE(resolved);
}

TEST_F(NetworkOpsTest, SetFallbackNodes) {
  Peer& seed = AddPeer(1);
  Node complete = seed.AsNode();
  Node incomplete = NewNode(testing::ValidRecord(2).ID, {}, 0, 0);
  Error err = m.net->SetFallbackNodes({complete, incomplete});
  EXPECT_EQ(err.Message(), "bad bootstrap/fallback node \"enode://" + incomplete.ID.String() +
                               "\" (incomplete node)");
  bool present = true;
  m.OnLoop([&] { present = m.net->node(seed.id) != nullptr; });
  EXPECT_FALSE(present);  // nothing handed over

  complete.sha = common::Hash();  // the copy gets it back
  ASSERT_FALSE(m.net->SetFallbackNodes({complete}));
  ASSERT_TRUE(m.Eventually([&] { return !m.net->nursery.empty(); }));
  m.OnLoop([&] {
    Node* n = m.net->nursery[0];
    EXPECT_EQ(n->ID, seed.id);
    EXPECT_EQ(n->sha, crypto::Keccak256Hash(std::span<const uint8_t>(seed.id.data(), 64)));
    EXPECT_EQ(n->state, verifyinit);
  });
  EXPECT_TRUE(Await(seed, pingPacket));
  // A refresh's channel closes when its lookup is done.
  auto done = m.net->reqRefresh({complete});
  auto fut = std::async(std::launch::async, [&] { return done->Recv(); });
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(fut.get());
}

TEST_F(NetworkOpsTest, ReadRandomNodesCopiesTableNodes) {
  Peer& a = AddPeer(1);
  Peer& b = AddPeer(2);
  MakeKnown(a);
  MakeKnown(b);
  std::vector<Node> buf(4);
  ASSERT_EQ(m.net->ReadRandomNodes(buf), 2);
  std::set<NodeID> ids{buf[0].ID, buf[1].ID};
  EXPECT_EQ(ids, (std::set<NodeID>{a.id, b.id}));
  EXPECT_EQ(buf[0].state, nullptr);  // identities only, no bookkeeping
}

TEST_F(NetworkOpsTest, RegisteredTopicRidesOnPings) {
  Peer& p = AddPeer(1);
  common::chan::Chan<bool> stop;
  std::thread reg([&] { m.net->RegisterTopic("svc", stop); });
  ASSERT_TRUE(m.Eventually([&] { return m.net->ticketStore->tickets.count("svc") == 1; }));
  m.OnLoop([&] { m.net->transition(m.net->internSender(p.id, p.addr), verifyinit); });
  std::vector<ingressPacket> got = p.Received();
  ASSERT_EQ(Types(got), std::vector<int>{pingPacket});
  EXPECT_EQ(std::get<discv5::ping>(got[0].data).Topics, std::vector<Topic>{"svc"});
  stop.Close();
  reg.join();
  EXPECT_TRUE(m.Eventually([&] { return m.net->ticketStore->tickets.count("svc") == 0; }));
}

TEST_F(NetworkOpsTest, SearchTopicQueriesAndDeliversFoundNodes) {
  Peer& p = AddPeer(1);
  MakeKnown(p);
  common::chan::Chan<Duration> period(1);
  common::chan::Chan<Node> found(4);
  common::chan::Chan<bool> looked(4);
  std::thread search([&] { m.net->SearchTopic("svc", period, found, looked); });
  period.Send(1s);
  std::optional<ingressPacket> q = Await(p, topicQueryPacket);
  ASSERT_TRUE(q);
  EXPECT_EQ(std::get<topicQuery>(q->data).Topic, "svc");
  ASSERT_TRUE(m.Eventually([&] {
    auto it = m.net->ticketStore->queriesSent.find(m.net->node(p.id));
    return it != m.net->ticketStore->queriesSent.end() && it->second.count(q->hash) == 1;
  }));
  EXPECT_EQ(looked.Recv(), std::optional<bool>(true));
  rpcNode adv = testing::ValidRecord(7);
  p.Send(testing::kNetAddr, topicNodes{q->hash, {adv}});
  std::optional<Node> n = found.Recv();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->ID, adv.ID);
  period.Close();  // the last request ends the search
  search.join();
  EXPECT_TRUE(m.Eventually([&] { return m.net->ticketStore->searchTopicMap.empty(); }));

  // A period channel closed from the start: one last request, then return.
  common::chan::Chan<Duration> none;
  none.Close();
  m.net->SearchTopic("other", none, found, looked);
}

TEST_F(NetworkOpsTest, EverythingReturnsAfterClose) {
  Peer& p = AddPeer(1);
  MakeKnown(p);
  m.net->Close();
  common::chan::Chan<bool> stop;
  m.net->RegisterTopic("svc", stop);
  common::chan::Chan<Duration> period(1);
  common::chan::Chan<Node> found;
  common::chan::Chan<bool> looked;
  period.Send(1s);
  m.net->SearchTopic("svc", period, found, looked);
  std::vector<Node> buf(2);
  EXPECT_EQ(m.net->ReadRandomNodes(buf), 0);
  EXPECT_FALSE(m.net->SetFallbackNodes({p.AsNode()}));
  EXPECT_EQ(m.net->reqRefresh({}).get(), &m.net->closed);
  EXPECT_FALSE(m.net->reqTableOp([] {}));
  EXPECT_FALSE(m.net->reqQueryFindnode(&m.net->self, common::Hash(), std::make_shared<replyChan>(alpha)));
  std::vector<Node> got = m.net->Lookup(p.id);
  ASSERT_EQ(got.size(), 1u);  // no query goes out any more: only self
  EXPECT_EQ(got[0].ID, m.net->Self().ID);
  EXPECT_FALSE(m.net->Resolve(NodeID()));
  m.net->Close();  // again: returns at once
  EXPECT_TRUE(Types(p.Received()).empty());
}

}  // namespace
}  // namespace state::p2p::discv5
