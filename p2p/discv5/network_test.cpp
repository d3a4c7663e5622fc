// The node state machine and the packet handlers, run on a live loop over
// the in-memory wire with a stopped clock: each check runs on the loop
// through a table operation, so it sees the loop's own view.
#include "p2p/discv5/network.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "p2p/discv5/network_testing.h"

namespace state::p2p::discv5 {
namespace {

using namespace std::chrono_literals;
using testing::MemNet;
using testing::Peer;
using testing::Types;

// Drives a single network's node state machine and packet handlers against scripted peers,
// comparing states, errors and the datagrams that reach each peer's inbox. A test puts a node into
// a state, feeds it a packet or event through handlePacket, dispatch or the state's own handle,
// and reads the result back. Nodes belong to the loop, so nearly all access to them goes through
// m.OnLoop, which waits for its function; that is why lambdas may capture locals by reference.
// Deadlines pass when a test advances the process-wide fake clock, while packet expiry is measured
// against m.wallNow. Expected values are mostly tables of cases.
class NetworkTest : public ::testing::Test {
 protected:
  NetworkTest() : peer(m.wire, 1, UDPAddr{common::ip::IP{10, 0, 0, 2}, 30302}) {}

  // The peer's node, made in state st without running enter.
  Node* PeerNode(const nodeState* st) {
    // Assigning the state directly skips what entering it would do: no ping goes out, no timer is
    // armed and the node is not put into the table. Tests that need one of these effects call
    // ping, transition or tab->add themselves.
    Node* n = nullptr;
    m.OnLoop([&] {
      n = m.net->internSender(peer.id, peer.addr);
      n->state = st;
    });
    return n;
  }
  // A table node (its own identity, not a peer) in state known.
  Node* KnownNode(uint8_t seed) {
    Node* n = nullptr;
    m.OnLoop([&] {
      auto [nn, err] = m.net->internNodeFromNeighbours(peer.addr, testing::ValidRecord(seed));
      n = nn;
      m.net->transition(n, known);
    });
    return n;
  }
  // The sender's TCP port 40404 differs from its UDP port 30302, so a reply that copies it can be
  // told from one that reuses the UDP port. Expiry lies 20 seconds ahead of the wall clock, which
  // keeps the packet valid for the whole test.
  discv5::ping Ping(std::vector<Topic> topics = {}) const {
    return discv5::ping{Version, rpcEndpoint{peer.addr.IP, peer.addr.Port, 40404},
                        makeEndpoint(testing::kNetAddr, 0), m.wallNow + 20, std::move(topics), {}};
  }
  // A pong that converts into a ticket for a ping without topics.
  pong Pong(std::vector<uint8_t> tok) const {
    // The expiration is 0, long before wallNow, yet tests pass this pong through handlePacket and
    // expect it to take effect: a pong is not dropped by the wall clock as a ping is.
    return pong{rpcEndpoint{}, std::move(tok), 0, topicHash({}), 0, {}, {}};
  }

  // Must be declared before peer: peer registers its inbox on m.wire when built and removes it
  // when destroyed, so the wire has to be built first and go last.
  MemNet m;
  Peer peer;
};

TEST_F(NetworkTest, EventNames) {
  EXPECT_EQ(String(pongTimeout), "pongTimeout");
  EXPECT_EQ(String(pingTimeout), "pingTimeout");
  EXPECT_EQ(String(neighboursTimeout), "neighboursTimeout");
  // Packet events print as a number, as does a value outside the enumeration such as 267; the
  // three timeouts above have names.
  EXPECT_EQ(String(pingPacket), "nodeEvent(1)");
  EXPECT_EQ(String(static_cast<nodeEvent>(267)), "nodeEvent(267)");
  EXPECT_EQ(known->String(), "known");
  // canQuery decides whether a findnode query may start at once or has to wait until the node is
  // verified.
  EXPECT_TRUE(known->canQuery && contested->canQuery && unresponsive->canQuery);
  EXPECT_FALSE(unknown->canQuery || verifyinit->canQuery || verifywait->canQuery ||
               remoteverifywait->canQuery);
}

// Every cell of the transition table: the next state, the error and what
// went out on the wire.
TEST_F(NetworkTest, TransitionTable) {
  // kOther stands for a findnodeHash request: states that can query answer it with neighbors, the
  // rest report an invalid event.
  enum Col { kPing, kPong, kPongTimeout, kPingTimeout, kOther };
  struct Case {
    const nodeState* const* from;
    Col col;
    const nodeState* const* next;
    bool invalid;
    std::vector<int> sent;
  };
  const int P = pingPacket, O = pongPacket, N = neighborsPacket;
  // The sent column is ordered, so for unknown on a ping the pong must leave before our own ping.
  // The verifyinit row lists just the pong, since the state is assigned without entering it and
  // the ping sent on entry does not happen.
  const Case cases[] = {
      {&unknown, kPing, &verifywait, false, {O, P}},
      {&unknown, kPong, &unknown, true, {}},
      {&unknown, kPongTimeout, &unknown, true, {}},
      {&unknown, kPingTimeout, &unknown, true, {}},
      {&unknown, kOther, &unknown, true, {}},
      {&verifyinit, kPing, &verifywait, false, {O}},
      {&verifyinit, kPong, &remoteverifywait, false, {}},
      {&verifyinit, kPongTimeout, &unknown, false, {}},
      {&verifyinit, kPingTimeout, &verifyinit, true, {}},
      {&verifyinit, kOther, &verifyinit, true, {}},
      {&verifywait, kPing, &verifywait, false, {O}},
      {&verifywait, kPong, &known, false, {}},
      {&verifywait, kPongTimeout, &unknown, false, {}},
      {&verifywait, kPingTimeout, &verifywait, true, {}},
      {&verifywait, kOther, &verifywait, true, {}},
      {&remoteverifywait, kPing, &remoteverifywait, false, {O}},
      {&remoteverifywait, kPong, &remoteverifywait, true, {}},
      {&remoteverifywait, kPongTimeout, &remoteverifywait, true, {}},
      {&remoteverifywait, kPingTimeout, &known, false, {}},
      {&remoteverifywait, kOther, &remoteverifywait, true, {}},
      {&known, kPing, &known, false, {O}},
      {&known, kPong, &known, false, {}},
      {&known, kPongTimeout, &known, true, {}},
      {&known, kPingTimeout, &known, true, {}},
      {&known, kOther, &known, false, {N}},
      {&contested, kPing, &contested, false, {O}},
      {&contested, kPong, &known, false, {}},
      {&contested, kPongTimeout, &unresponsive, false, {}},
      {&contested, kPingTimeout, &contested, true, {}},
      {&contested, kOther, &contested, false, {N}},
      {&unresponsive, kPing, &known, false, {O}},
      {&unresponsive, kPong, &known, false, {}},
      {&unresponsive, kPongTimeout, &unresponsive, true, {}},
      {&unresponsive, kPingTimeout, &unresponsive, true, {}},
      {&unresponsive, kOther, &unresponsive, false, {N}},
  };
  for (const Case& c : cases) {
    // A new network for each cell keeps table entries, timers and outstanding pings of one row out
    // of the next. The peer can reuse the same address because each MemNet has its own wire.
    MemNet fresh;
    Peer p(fresh.wire, 1, peer.addr);
    SCOPED_TRACE(::testing::Message() << (*c.from)->name << " col " << c.col);
    std::optional<ingressPacket> pkt;
    // This start value is a placeholder: the timeout columns set their own event, and the packet
    // columns replace it with the decoded packet's type below.
    nodeEvent ev = pongTimeout;
    switch (c.col) {
      case kPing:
        pkt = p.In(Ping());
        break;
      case kPong:
        // An arbitrary token will do, because the state's handle is called directly and the echo
        // check made in handlePacket is bypassed.
        pkt = p.In(Pong({1, 2, 3}));
        break;
      case kPongTimeout:
        ev = pongTimeout;
        break;
      case kPingTimeout:
        ev = pingTimeout;
        break;
      case kOther:
        pkt = p.In(findnodeHash{common::Hash(), fresh.wallNow + 20, {}});
        break;
    }
    if (pkt) ev = pkt->ev;
    const nodeState* next = nullptr;
    Error err;
    bool inTable = false;
    fresh.OnLoop([&] {
      Node* n = fresh.net->internSender(p.id, p.addr);
      n->state = *c.from;
      // Assigning the state did not add the node, so it is added by hand. Without this, contested
      // to unresponsive would have nothing to take out of the table and the check at the end would
      // pass for no reason.
      if (*c.from == known || *c.from == contested) fresh.net->tab->add(n);
      // A timeout event carries no packet, so handle gets a null pointer for it.
      auto [nx, e] = n->state->handle(*fresh.net, n, ev, pkt ? &*pkt : nullptr);
      err = e;
      // handle merely returns the next state; transition applies it and runs the entry actions,
      // which is where the table changes. The state is therefore read after this call.
      fresh.net->transition(n, nx);
      next = n->state;
      // This node is the one candidate in a fresh table, so a count of 1 means it is present and 0
      // that it is not; four slots are more than enough.
      std::vector<Node*> buf(4);
      inTable = fresh.net->tab->readRandomNodes(buf) == 1;
    });
    EXPECT_EQ(next, *c.next) << "got " << next->name;
    // The comparison works both ways: a row marked invalid must give exactly errInvalidEvent, and
    // the check after it demands that the other rows give no error at all.
    EXPECT_EQ(err == errInvalidEvent, c.invalid) << err.Message();
    if (!c.invalid) {
      EXPECT_FALSE(err) << err.Message();
    }
    EXPECT_EQ(Types(p.Received()), c.sent);
    // known puts the node into the table; contested -> unresponsive and
    // unknown take it out.
    if (*c.next == known) {
      EXPECT_TRUE(inTable);
    }
    if (*c.next == unresponsive && *c.from == contested) {
      EXPECT_FALSE(inTable);
    }
  }
}

TEST_F(NetworkTest, PingFromUnknownIsAnsweredAndPingedBack) {
  // The node was heard of at another address than the one the ping comes
  // from: a packet it signed moves it.
  Node* n = nullptr;
  m.OnLoop([&] {
    auto [nn, err] = m.net->internNodeFromNeighbours(
        peer.addr, rpcNode{common::ip::IP{10, 0, 0, 9}, 30009, 30009, peer.id});
    n = nn;
  });
  ingressPacket in = peer.In(Ping());
  m.OnLoop([&] { m.net->handlePacket(in); });
  std::vector<ingressPacket> got = peer.Received();
  ASSERT_EQ(Types(got), (std::vector<int>{pongPacket, pingPacket}));
  const pong& p = std::get<pong>(got[0].data);
  EXPECT_EQ(p.To, (rpcEndpoint{peer.addr.IP, peer.addr.Port, 40404}));
  // The reply token is the hash of the ping being answered, which lets the pinger match the pong
  // to its request.
  EXPECT_EQ(p.ReplyTok, std::vector<uint8_t>(in.hash.begin(), in.hash.end()));
  // The ticket's issue time in seconds of the monotonic clock: no deadline.
  EXPECT_EQ(p.Expiration,
            static_cast<uint64_t>(testing::FakeClock().Now().Nanoseconds() / 1'000'000'000));
  // The ping back goes to the address the packet came from, with TCP port 0: the 40404 claimed in
  // the peer's ping is not used here.
  EXPECT_EQ(std::get<discv5::ping>(got[1].data).To, makeEndpoint(peer.addr, 0));
  const nodeState* st = nullptr;
  std::vector<uint8_t> echo;
  // The values are copied out on the loop so that the comparisons below do not read fields the
  // loop may be writing.
  m.OnLoop([&] {
    st = n->state;
    echo = n->pingEcho;
  });
  EXPECT_EQ(st, verifywait);
  EXPECT_EQ(n->addr(), peer.addr);  // the loop is done with it for now
  // The node remembers the hash of our ping, and a pong has to bring back these bytes to count.
  EXPECT_EQ(echo, std::vector<uint8_t>(got[1].hash.begin(), got[1].hash.end()));
}

// A pong verifies a node only when it echoes the ping still outstanding.
TEST_F(NetworkTest, PongMustEchoTheOutstandingPing) {
  Node* n = PeerNode(unknown);
  // A real transition, unlike PeerNode's assignment, runs the entry action of verifyinit, which
  // sends the ping whose hash the cases need.
  m.OnLoop([&] { m.net->transition(n, verifyinit); });
  std::vector<ingressPacket> sent = peer.Received();
  ASSERT_EQ(Types(sent), (std::vector<int>{pingPacket}));
  const std::vector<uint8_t> echo(sent[0].hash.begin(), sent[0].hash.end());
  // The cases share one node and depend on their order. The first two tokens must leave the ping
  // outstanding so that the third can match it, and the fourth repeats the hash once it has been
  // used up. The wrong token is 32 bytes long like the hash, so it is refused for its content and
  // not its length.
  struct Case {
    const char* name;
    std::vector<uint8_t> tok;
    const nodeState* const* after;
  } cases[] = {
      {"other token", std::vector<uint8_t>(32, 7), &verifyinit},
      {"empty token", {}, &verifyinit},
      {"the ping's hash", echo, &remoteverifywait},
      {"replayed after use", echo, &remoteverifywait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ingressPacket in = peer.In(Pong(c.tok));
    const nodeState* st = nullptr;
    m.OnLoop([&] {
      m.net->handlePacket(in);
      st = n->state;
    });
    EXPECT_EQ(st, *c.after);
  }
}

TEST_F(NetworkTest, ExpiredPacketsAreDropped) {
  // A known node gets replies to pings and findnodeHash requests, so silence in the cases below
  // means the packet was dropped and not that the state had no answer.
  Node* n = PeerNode(known);
  // The boundary is strict: with wallNow at 1700000000, an expiration of 1699999999 is dropped,
  // while 1700000000 is still answered.
  struct Case {
    const char* name;
    packetData rec;
    bool answered;
  } cases[] = {
      {"ping in time", Ping(), true},
      {"ping expired", discv5::ping{Version, {}, {}, m.wallNow - 1, {}, {}}, false},
      {"ping at its second", discv5::ping{Version, {}, {}, m.wallNow, {}, {}}, true},
      {"findnode expired", findnode{NodeID(), m.wallNow - 1, {}}, false},
      {"findnodeHash expired", findnodeHash{common::Hash(), m.wallNow - 1, {}}, false},
      {"findnodeHash in time", findnodeHash{common::Hash(), m.wallNow + 20, {}}, true},
      {"topicQuery expired", topicQuery{"t", m.wallNow - 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ingressPacket in = peer.In(c.rec);
    m.OnLoop([&] { m.net->handlePacket(in); });
    EXPECT_EQ(!peer.Received().empty(), c.answered);
  }
  // An expired neighbours answer does not settle the pending query.
  auto reply = std::make_shared<replyChan>(alpha);
  // Starting the query on a known node sends the request and sets pendingNeighbours, the field
  // that the late answer must leave alone.
  m.OnLoop([&] {
    auto q = std::make_shared<findnodeQuery>();
    q->remote = n;
    q->reply = reply;
    ASSERT_TRUE(q->start(*m.net));
  });
  peer.Received();
  ingressPacket late = peer.In(neighbors{{}, m.wallNow - 1, {}});
  bool pending = false;
  m.OnLoop([&] {
    m.net->handlePacket(late);
    pending = n->pendingNeighbours != nullptr;
  });
  EXPECT_TRUE(pending);
}

TEST_F(NetworkTest, PingIsSentOnceWhileOutstandingAndNeverToSelf) {
  // Assigned without entry, verifyinit has no ping outstanding yet, so the first call below is the
  // one that sends and the second finds it pending.
  Node* n = PeerNode(verifyinit);
  m.OnLoop([&] {
    m.net->ping(n, n->addr());
    m.net->ping(n, n->addr());
    m.net->ping(&m.net->self, m.net->self.addr());
  });
  EXPECT_EQ(Types(peer.Received()), (std::vector<int>{pingPacket}));
}

// Arming an event again drops its old deadline: only the newest fires.
TEST_F(NetworkTest, RearmedTimerFiresOnlyAtItsNewDeadline) {
  auto& clock = testing::FakeClock();
  Node* n = PeerNode(verifyinit);
  // Each reading goes through the loop, which gives it the chance to handle a timer that the last
  // Advance released.
  auto state = [&] {
    const nodeState* st = nullptr;
    m.OnLoop([&] { st = n->state; });
    return st;
  };
  m.OnLoop([&] { m.net->timedEvent(respTimeout, n, pongTimeout); });
  // Counted from the first arming, the event is armed again at 300 ms and the state is read at 550
  // and 850 ms. For a timeout T the deadlines are T and 300 ms + T, so the checks hold while T is
  // above 250 ms and at most 550 ms; changing respTimeout beyond that means changing these steps.
  clock.Advance(300ms);
  m.OnLoop([&] { m.net->timedEvent(respTimeout, n, pongTimeout); });
  clock.Advance(250ms);  // past the first deadline
  EXPECT_EQ(state(), verifyinit);
  clock.Advance(300ms);  // past the second
  EXPECT_EQ(state(), unknown);

  // An aborted event never fires.
  m.OnLoop([&] {
    // The timeout has moved the node to unknown, so it is set back by hand, again without a ping
    // or a timer of its own.
    n->state = verifyinit;
    m.net->timedEvent(respTimeout, n, pongTimeout);
    m.net->abortTimedEvent(n, pongTimeout);
  });
  clock.Advance(1s);
  EXPECT_EQ(state(), verifyinit);
  // Starting at 1 makes sure that the 0 expected below was really read on the loop. Both
  // containers are counted, since an abort has to clear the timer as well as the recorded
  // deadline.
  size_t armed = 1;
  m.OnLoop([&] { armed = m.net->timeoutTimers.size() + m.net->deadlines.size(); });
  EXPECT_EQ(armed, 0u);
}

TEST_F(NetworkTest, RemoteVerifyWaitRejectsPongUntilPingTimeout) {
  Node* n = PeerNode(verifyinit);
  // The ping has to be sent explicitly because PeerNode does not enter verifyinit; its hash is
  // what the pong answers with.
  m.OnLoop([&] { m.net->ping(n, n->addr()); });
  std::vector<ingressPacket> sent = peer.Received();
  ASSERT_EQ(sent.size(), 1u);
  ingressPacket answer = peer.In(Pong(std::vector<uint8_t>(sent[0].hash.begin(), sent[0].hash.end())));
  m.OnLoop([&] { m.net->handlePacket(answer); });
  Error err;
  const nodeState* st = nullptr;
  m.OnLoop([&] {
    // A failed ASSERT here leaves just the lambda, not the test, so the checks after OnLoop still
    // run.
    ASSERT_EQ(n->state, remoteverifywait);
    // The same pong is handed straight to the state, past the echo check, so the error comes from
    // remoteverifywait itself. The returned state is compared but not applied.
    auto [next, e] = n->state->handle(*m.net, n, pongPacket, &answer);
    err = e;
    st = next;
  });
  EXPECT_EQ(err, errInvalidEvent);
  EXPECT_EQ(st, remoteverifywait);
  // Entering remoteverifywait arms pingTimeout for respTimeout, so moving the clock by exactly
  // that much is enough to make the node known.
  testing::FakeClock().Advance(respTimeout);
  m.OnLoop([&] { st = n->state; });
  EXPECT_EQ(st, known);
}

TEST_F(NetworkTest, InternNodeFromNeighbours) {
  MemNet restricted([] {
    netutil::Netlist l;
    l.Add("10.0.0.0/8");
    return l;
  }());
  Peer known1(restricted.wire, 7, UDPAddr{common::ip::IP{10, 0, 0, 7}, 30007});
  Peer waiting(restricted.wire, 8, UDPAddr{common::ip::IP{10, 0, 0, 8}, 30008});
  // One node is known and one is still being verified, because a record with new ports is treated
  // differently for the two. TCP is set to 30007 to equal the port in Record(), which leaves UDP
  // as the sole difference reported for the known node.
  restricted.OnLoop([&] {
    Node* k = restricted.net->internSender(known1.id, known1.addr);
    k->state = known;
    k->TCP = 30007;
    Node* w = restricted.net->internSender(waiting.id, waiting.addr);
    w->state = verifywait;
  });
  const UDPAddr sender{common::ip::IP{10, 1, 1, 1}, 30303};
  // The two records straddle the port limit: UDP 1024 is still refused as low, and 1025 is the
  // first port accepted.
  rpcNode low = testing::ValidRecord(20);
  low.UDP = 1024;
  rpcNode low1 = testing::ValidRecord(21);
  low1.UDP = 1025;
  rpcNode moved = known1.Record();
  moved.UDP = 31007;
  rpcNode movedWaiting = waiting.Record();
  movedWaiting.UDP = 31008;
  movedWaiting.TCP = 31009;
  rpcNode outside = testing::ValidRecord(22);
  outside.IP = common::ip::IP{8, 8, 8, 8};
  rpcNode loop = testing::ValidRecord(23);
  loop.IP = common::ip::IP{127, 0, 0, 1};
  // What this record lacks is the TCP port; its UDP port stays 30024.
  rpcNode noUDP = testing::ValidRecord(24);
  noUDP.TCP = 0;
  rpcNode self{testing::kNetAddr.IP, 30303, 30303, restricted.net->self.ID};
  // An error and a node can come back together: for a known node whose record differs, the caller
  // gets the mismatch and also the existing node, unchanged. In contrast, a refused record gives
  // no node and leaves nothing stored.
  struct Case {
    const char* name;
    rpcNode rec;
    std::string err;  // "" for none
    bool node;        // a node is given
    bool stored;
  } cases[] = {
      {"self", self, "is self", false, false},
      {"port 1024", low, "low port", false, false},
      {"port 1025", low1, "", true, true},
      {"known node moved", moved,
       fmt::format("metadata mismatch: got {{10.0.0.7 31007 30007 {}}}, want enode://{}@10.0.0.7:30007",
                   known1.id.String(), known1.id.String()),
       true, true},
      {"waiting node moved", movedWaiting, "", true, true},
      {"outside the list", outside, "not contained in netrestrict whitelist", false, false},
      {"relay check", loop, "", false, false},
      {"incomplete", noUDP, "missing TCP port", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node* n = nullptr;
    Error err;
    bool stored = false;
    restricted.OnLoop([&] {
      auto r = restricted.net->internNodeFromNeighbours(sender, c.rec);
      n = r.first;
      err = r.second;
      stored = restricted.net->node(c.rec.ID) != nullptr;
    });
    // Just the presence of an error is checked here, so the wording may change without breaking
    // the test.
    if (std::string(c.name) == "relay check") {
      EXPECT_TRUE(err);
    } else if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.err);
    }
    EXPECT_EQ(n != nullptr, c.node);
    EXPECT_EQ(stored, c.stored);
  }
  // The known node kept its ports; the waiting one took the new ones.
  restricted.OnLoop([&] {
    EXPECT_EQ(restricted.net->node(known1.id)->UDP, 30007);
    Node* w = restricted.net->node(waiting.id);
    EXPECT_EQ(w->UDP, 31008);
    EXPECT_EQ(w->TCP, 31009);
    // A node first heard of in a neighbours record starts as unknown; interning it does not begin
    // verification.
    EXPECT_EQ(restricted.net->node(low1.ID)->state, unknown);
  });
}

TEST_F(NetworkTest, NeighboursHandling) {
  Node* n = PeerNode(known);
  // Without a pending query: errNoQuery, nothing changes.
  ingressPacket stray = peer.In(neighbors{{testing::ValidRecord(5)}, m.wallNow + 20, {}});
  m.OnLoop([&] {
    EXPECT_EQ(m.net->handleNeighboursPacket(n, stray), errNoQuery);
    EXPECT_EQ(n->state, known);
    // Record 5 is used again in the answer below, so its absence here shows that the stray packet
    // did not intern it.
    EXPECT_EQ(m.net->node(testing::ValidRecord(5).ID), nullptr);
  });
  // With one: the result keeps the record order, rejected slots are
  // empty, new nodes are being verified, the next deferred query starts.
  auto reply = std::make_shared<replyChan>(alpha);
  auto deferred = std::make_shared<replyChan>(alpha);
  rpcNode low = testing::ValidRecord(6);
  low.UDP = 80;
  ingressPacket answer = peer.In(neighbors{{low, testing::ValidRecord(5)}, m.wallNow + 20, {}});
  // The first query starts and becomes the pending one. The second cannot start while that is
  // open, so start returns false and the caller has to queue it; start does not do so itself.
  m.OnLoop([&] {
    for (auto* ch : {&reply, &deferred}) {
      auto q = std::make_shared<findnodeQuery>();
      q->remote = n;
      q->reply = *ch;
      if (!q->start(*m.net)) n->deferredQueries.push_back(q);
    }
    EXPECT_EQ(n->deferredQueries.size(), 1u);
    EXPECT_FALSE(m.net->handleNeighboursPacket(n, answer));
    EXPECT_EQ(n->deferredQueries.size(), 0u);
    EXPECT_NE(n->pendingNeighbours, nullptr);  // the deferred one is now asked
    Node* five = m.net->node(testing::ValidRecord(5).ID);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->state, verifyinit);
  });
  nodeList got;
  // TryRecv does not wait, but the handler has already run to its end on the loop, so the list
  // must be there.
  ASSERT_EQ(reply->TryRecv(&got), common::chan::Status::kOk);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  // The record with UDP port 80 was refused, and its slot holds null instead of being removed, so
  // users of the list must check each entry.
  EXPECT_EQ((*got)[0], nullptr);
  EXPECT_EQ((*got)[1]->ID, testing::ValidRecord(5).ID);
  // The peer sees one request for each of the two queries. The ping to node 5 goes to that node's
  // own address and does not show up here.
  EXPECT_EQ(Types(peer.Received()),
            (std::vector<int>{findnodeHashPacket, findnodeHashPacket}));
}

TEST_F(NetworkTest, FailedQueriesContestOnlyKnownNodes) {
  for (const nodeState* const* st : {&known, &contested, &unresponsive}) {
    SCOPED_TRACE((*st)->name);
    MemNet fresh;
    Peer p(fresh.wire, 1, peer.addr);
    fresh.OnLoop([&] {
      Node* n = fresh.net->internSender(p.id, p.addr);
      n->state = *st;
      // handle is called without transition, so the node keeps its state while its failure count
      // grows. For known, failures 1 to 5 change nothing and the 6th returns contested with
      // errTooManyTimeouts; contested and unresponsive stay as they are after all six.
      for (int i = 1; i <= 6; ++i) {
        auto [next, err] = n->state->handle(*fresh.net, n, neighboursTimeout, nullptr);
        bool contest = *st == known && i == 6;
        EXPECT_EQ(next, contest ? contested : *st) << i;
        EXPECT_EQ(err == errTooManyTimeouts, contest) << i;
        EXPECT_EQ(err.Message(), contest ? "too many timeouts" : "");
      }
    });
  }
  // A topic-nodes answer to no query counts as a failure as well.
  Node* n = PeerNode(known);
  ingressPacket stray = peer.In(topicNodes{common::Hash(), {}});
  m.OnLoop([&] {
    m.net->handlePacket(stray);
    EXPECT_EQ(n->queryTimeouts, 1);
  });
}

TEST_F(NetworkTest, TopicQueryAnswersAtMostTen) {
  Node* n = PeerNode(known);
  // Fifteen entries are cut to 10, three entries plus ourselves give 4, and a topic nobody
  // registered still gets an answer, with an empty list.
  struct Case {
    int registered;
    bool advertised;
    size_t answered;
  } cases[] = {{15, false, 10}, {3, true, 4}, {0, false, 0}};
  int topicNo = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered);
    // A new topic per case keeps earlier registrations out of the count. The increment happens
    // first, so the record seeds below run from 120 to 134 for the first case and from 140 to 142
    // for the second; they do not overlap and fit in a uint8_t.
    Topic topic = fmt::format("t{}", topicNo++);
    m.OnLoop([&] {
      for (int i = 0; i < c.registered; ++i) {
        auto [r, err] = m.net->internNodeFromNeighbours(
            peer.addr, testing::ValidRecord(static_cast<uint8_t>(100 + topicNo * 20 + i)));
        m.net->topictab->addEntry(r, topic);
      }
      // An entry in the ticket store marks the topic as one we advertise, and that makes the
      // network add itself as the last node of the answer.
      if (c.advertised) m.net->ticketStore->tickets[topic] = std::make_unique<topicTickets>();
    });
    ingressPacket q = peer.In(topicQuery{topic, m.wallNow + 20});
    m.OnLoop([&] { m.net->dispatch(n, q.ev, &q); });
    std::vector<ingressPacket> got = peer.Received();
    ASSERT_EQ(Types(got), std::vector<int>{topicNodesPacket});
    const topicNodes& tn = std::get<topicNodes>(got[0].data);
    EXPECT_EQ(tn.Echo, q.hash);
    ASSERT_EQ(tn.Nodes.size(), c.answered);
    if (c.advertised) {
      EXPECT_EQ(tn.Nodes.back().ID, m.net->self.ID);
    }
  }
}

TEST_F(NetworkTest, CheckTopicRegister) {
  const std::vector<Topic> topics{"a", "b"};
  // A peer built from the network's own key can sign pongs as the network would. It listens at a
  // separate address so that it does not touch the network's inbox.
  Peer us(m.wire, 0xabcdef, UDPAddr{common::ip::IP{10, 9, 9, 9}, 30909});  // our key
  // There is one wait period per topic, so with two topics the valid indexes are 0 and 1, and
  // index 2 in the last case is just out of range.
  pong good{rpcEndpoint{}, {}, 5, topicHash(topics), 3, {60, 60}, {}};
  pong otherTopics = good;
  otherTopics.TopicHash = topicHash({"c"});
  auto bytes = [](const Peer& p, const packetData& d) { return p.Encode(d); };
  struct Case {
    const char* name;
    topicRegister rec;
    std::string err;
  } cases[] = {
      {"good", {topics, 1, bytes(us, good)}, ""},
      {"not a datagram", {topics, 0, {1, 2, 3}}, "too small"},
      {"a ping", {topics, 0, bytes(us, Ping())}, "is not pong packet"},
      {"their pong", {topics, 0, bytes(peer, good)}, "not signed by us"},
      {"other topics", {topics, 0, bytes(us, otherTopics)}, "topic hash mismatch"},
      {"index 2 of 2", {topics, 2, bytes(us, good)}, "topic index out of range"},
  };
  Node* n = PeerNode(known);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ingressPacket in = peer.In(c.rec);
    m.OnLoop([&] {
      // The ticket check is run alone first, then through the query handler, which puts "bad
      // waiting ticket: " before the same error. A bad ticket does not cost the node its known
      // state.
      auto [p, err] = m.net->checkTopicRegister(c.rec);
      EXPECT_EQ(err.Message(), c.err);
      if (c.err.empty()) {
        // Comparing the whole pong shows that every field came through encoding and decoding
        // intact.
        EXPECT_EQ(p, good);
      }
      auto [next, herr] = m.net->handleQueryEvent(n, topicRegisterPacket, &in);
      EXPECT_EQ(next, known);
      EXPECT_EQ(herr.Message(), c.err.empty() ? std::string() : fmt::format("bad waiting ticket: {}", c.err));
    });
  }
}

TEST_F(NetworkTest, QueryStart) {
  // To ourselves: answered at once from the table, empty or not.
  auto reply = std::make_shared<replyChan>(alpha);
  bool started = false;
  m.OnLoop([&] {
    auto q = std::make_shared<findnodeQuery>();
    q->remote = &m.net->self;
    q->reply = reply;
    started = q->start(*m.net);
  });
  EXPECT_TRUE(started);
  nodeList got;
  ASSERT_EQ(reply->TryRecv(&got), common::chan::Status::kOk);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  // To an unknown node: not started, the node is being verified; when it
  // becomes known the query goes out.
  Node* n = PeerNode(unknown);
  // start itself moves an unknown node to verifyinit, which sends the ping, and returns false;
  // queueing the query is left to the caller.
  m.OnLoop([&] {
    auto q = std::make_shared<findnodeQuery>();
    q->remote = n;
    q->reply = reply;
    started = q->start(*m.net);
    if (!started) n->deferredQueries.push_back(q);
    EXPECT_EQ(n->state, verifyinit);
  });
  EXPECT_FALSE(started);
  EXPECT_EQ(Types(peer.Received()), std::vector<int>{pingPacket});
  // Forcing the node to known skips the handshake, since what matters is that entering known
  // starts the queued query.
  m.OnLoop([&] { m.net->transition(n, known); });
  EXPECT_EQ(Types(peer.Received()), std::vector<int>{findnodeHashPacket});
  // The query times out: an absent list, one failure counted.
  testing::FakeClock().Advance(respTimeout);
  int timeouts = 0;
  // This trip through the loop comes before TryRecv on purpose: the timeout is handled on the
  // loop, and TryRecv would not wait for it.
  m.OnLoop([&] { timeouts = n->queryTimeouts; });
  EXPECT_EQ(timeouts, 1);
  ASSERT_EQ(reply->TryRecv(&got), common::chan::Status::kOk);
  // A null list means the query failed, unlike the present but empty list that the query to
  // ourselves returned.
  EXPECT_FALSE(got);
}

TEST_F(NetworkTest, UnknownEnterFailsWaitingQueries) {
  Node* n = PeerNode(known);
  auto pending = std::make_shared<replyChan>(alpha);
  auto deferred = std::make_shared<replyChan>(alpha);
  m.OnLoop([&] {
    // The node was not entered into known, so it is added here to give the transition to unknown
    // something to remove.
    m.net->tab->add(n);
    for (auto* ch : {&pending, &deferred}) {
      auto q = std::make_shared<findnodeQuery>();
      q->remote = n;
      q->reply = *ch;
      if (!q->start(*m.net)) n->deferredQueries.push_back(q);
    }
    // The fields get non-default values first, so the checks can tell which ones the transition
    // resets. pingTopics is the one that must survive.
    n->pingEcho = {1};
    n->pingTopics = {"kept"};
    n->queryTimeouts = 3;
    m.net->transition(n, unknown);
    EXPECT_TRUE(n->pingEcho.empty());
    EXPECT_EQ(n->pingTopics, std::vector<Topic>{"kept"});
    EXPECT_EQ(n->queryTimeouts, 0);
    EXPECT_TRUE(n->deferredQueries.empty());
    EXPECT_EQ(n->pendingNeighbours, nullptr);
    std::vector<Node*> buf(2);
    EXPECT_EQ(m.net->tab->readRandomNodes(buf), 0);
  });
  for (auto* ch : {&pending, &deferred}) {
    // Starting from a non-null list proves that the null checked below was delivered through the
    // channel and is not left over from initialisation.
    nodeList got{std::vector<Node*>{}};
    ASSERT_EQ((*ch)->TryRecv(&got), common::chan::Status::kOk);
    EXPECT_FALSE(got);
  }
}

TEST_F(NetworkTest, KnownEnterContestsTheBucketsLastEntry) {
  // Fill the bucket the peer falls into with known nodes, then let the
  // peer become known: the bucket's last entry is contested (pinged).
  std::vector<std::unique_ptr<Peer>> others;
  Node* peerNode = PeerNode(verifywait);
  int want = 0;
  m.OnLoop([&] { want = logdist(m.net->self.sha, peerNode->sha); });
  // Keys are tried one after another until enough of them hash to the wanted distance. Seed 1
  // belongs to peer, so the search starts at 2, and the upper bound ends it if the bucket cannot
  // be filled; the ASSERT after the loop catches that.
  for (unsigned seed = 2; others.size() < static_cast<size_t>(bucketSize) && seed < 200000; ++seed) {
    Peer* p = nullptr;
    NodeID id = testing::IDOf(testing::SeedKey(seed));
    // self is never written after construction: read it here.
    if (logdist(m.net->self.sha, crypto::Keccak256Hash(id.View())) != want) continue;
    uint8_t b = static_cast<uint8_t>(others.size() + 10);
    others.push_back(std::make_unique<Peer>(m.wire, seed, UDPAddr{common::ip::IP{10, 0, 1, b}, 30100}));
    p = others.back().get();
    // A real transition is needed here, because entering known is what puts the node into the
    // bucket.
    m.OnLoop([&] { m.net->transition(m.net->internSender(p->id, p->addr), known); });
  }
  ASSERT_EQ(others.size(), static_cast<size_t>(bucketSize));
  Node* last = nullptr;
  m.OnLoop([&] {
    // The last entry is noted before the transition, which acts on the bucket and could change it.
    last = m.net->tab->buckets[static_cast<size_t>(want)].entries.back();
    m.net->transition(peerNode, known);
  });
  const nodeState* st = nullptr;
  m.OnLoop([&] { st = last->state; });
  EXPECT_EQ(st, contested);
  for (auto& p : others) {
    std::vector<int> got = Types(p->Received());
    // The inboxes have been collecting since each peer was made, so this also shows that no one
    // was pinged while the bucket was filling.
    EXPECT_EQ(got, p->id == last->ID ? std::vector<int>{pingPacket} : std::vector<int>{});
  }
}

}  // namespace
}  // namespace state::p2p::discv5
