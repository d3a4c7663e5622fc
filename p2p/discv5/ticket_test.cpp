/*
 * Checks the conversion of tickets from and to pongs, the seeded exponential source and the ticket
 * store, without a network or waiting for real time. The store tests run on a manual clock that
 * starts at minute 10, so expected bucket numbers can be written out, and a scripted value
 * replaces the random draw. Table-driven store tests build a new store for each case or reset the
 * state that an earlier case would leave behind. Log records go to a capture that the fixture
 * installs on the root logger and takes off again in its destructor.
 */
#include "p2p/discv5/ticket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/chan/chan.h"
#include <fmt/format.h>

#include "log/log.h"
#include "log/testing.h"
#include "p2p/discv5/testing.h"
#include "p2p/discv5/ticket_store.h"

namespace state::p2p::discv5 {
namespace {

using namespace std::chrono_literals;
using common::mclock::ManualClock;

// Gives the clock reading that lies d after the clock's zero, so At(10min) falls in time bucket
// 10.
constexpr AbsTime At(Duration d) { return AbsTime(d.count()); }

// A received pong carrying waits for topics (TopicHash of hashed, when
// given, else of topics).
ingressPacket PongOf(const std::vector<Topic>& topics, std::vector<uint32_t> waits,
                     const std::vector<Topic>* hashed = nullptr) {
  // The serial 9 and the raw bytes are arbitrary but not empty, so the caller can tell that the
  // serial is not taken over into the ticket while the datagram is.
  pong p;
  p.TopicHash = topicHash(hashed ? *hashed : topics);
  p.TicketSerial = 9;
  p.WaitPeriods = std::move(waits);
  ingressPacket pkt;
  pkt.ev = pongPacket;
  pkt.data = p;
  pkt.rawData = {0xaa, 0xbb, 0xcc};
  return pkt;
}

// Each case converts a pong for the same three topics. The first four must fail with an exact
// message and no ticket; the last two must give registration times that lie each wait after the
// local receive time.
TEST(TicketTest, PongToTicket) {
  Node issuer;
  const std::vector<Topic> three = {"foo", "bar", "baz"};
  const std::vector<Topic> other = {"foo", "bar", "qux"};
  struct Case {
    const char* name;
    std::vector<uint32_t> waits;
    const std::vector<Topic>* hashed;
    std::string wantErr;
  };
  const Case cases[] = {
      {"two waits for three topics", {1, 2}, nullptr,
       "bad wait period list: got 2 values, want 3"},
      {"four waits for three topics", {1, 2, 3, 4}, nullptr,
       "bad wait period list: got 4 values, want 3"},
      // The length is checked first, the hash only then.
      {"short list and foreign hash", {1}, &other, "bad wait period list: got 1 values, want 3"},
      {"foreign topic hash", {1, 2, 3}, &other, "bad topic hash"},
      {"zero waits", {0, 0, 0}, nullptr, ""},
      {"waits", {60, 0, 4294967295u}, nullptr, ""},
  };
  // A time that is not a whole number of seconds shows that the waits are added to the exact
  // receive time, with no rounding.
  const AbsTime local = At(1234567891ns);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ingressPacket pkt = PongOf(three, c.waits, c.hashed);
    auto [t, err] = pongToTicket(local, three, &issuer, pkt);
    if (!c.wantErr.empty()) {
      EXPECT_EQ(err.Message(), c.wantErr);
      EXPECT_EQ(t, nullptr);
      // This error is also matched by identity, since callers can test for errBadTopicHash; the
      // wait list message carries counts and is compared as text only.
      if (c.wantErr == "bad topic hash") {
        EXPECT_TRUE(common::errors::Is(err, errBadTopicHash));
      }
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->topics, three);
    ASSERT_EQ(t->regTime.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // The largest wait, 4294967295 s, is about 4.29e18 ns and still fits a signed 64-bit count,
      // whose limit is about 9.22e18, so the sum with local does not overflow.
      EXPECT_EQ(t->regTime[i].Sub(local), Duration(std::chrono::seconds(c.waits[i]))) << i;
    }
    EXPECT_EQ(t->issueTime, local);
    EXPECT_EQ(t->node, &issuer);
    EXPECT_EQ(t->pong, pkt.rawData);
    EXPECT_EQ(t->serial, 0u);  // the issuer's serial stays in the datagram
    EXPECT_EQ(t->refCnt, 0);
  }
}

// Truncation applies to the difference, not to the two times. In the first case the ticket is
// issued at 90.7 s and usable at 151.6 s; the wait is 60.9 s, cut to 60, whereas subtracting the
// truncated times would give 151 - 90 = 61.
TEST(TicketTest, TicketToPongTruncatesToWholeSeconds) {
  struct Case {
    const char* name;
    Duration issue;
    std::vector<Duration> waits;
    uint64_t wantExpiration;
    std::vector<uint32_t> wantWaits;
  };
  const Case cases[] = {
      {"90.7 s, 60.9 s later", 90700ms, {60900ms}, 90, {60}},
      {"whole seconds", 120s, {0s, 1s, 3600s}, 120, {0, 1, 3600}},
      {"under a second", 999ms, {999ms}, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ticket t;
    t.issueTime = At(c.issue);
    for (size_t i = 0; i < c.waits.size(); ++i) {
      t.topics.push_back(fmt::format("t{}", i));
      t.regTime.push_back(t.issueTime.Add(c.waits[i]));
    }
    t.serial = 77;
    pong p;
    // Five values are more than any case has topics, so a leftover element would make the
    // comparison with wantWaits fail.
    p.WaitPeriods = {5, 5, 5, 5, 5};  // overwritten whole
    ticketToPong(t, &p);
    EXPECT_EQ(p.Expiration, c.wantExpiration);
    EXPECT_EQ(p.WaitPeriods, c.wantWaits);
    EXPECT_EQ(p.TicketSerial, 77u);
    EXPECT_EQ(p.TopicHash, topicHash(t.topics));
  }
}

// A topic listed twice resolves to its lowest index, and -1 marks a topic that is absent, which
// addTicket relies on to stop before it indexes regTime.
TEST(TicketTest, FindIdxGivesTheFirstMatch) {
  ticket t;
  t.topics = {"a", "b", "a"};
  EXPECT_EQ(t.findIdx("a"), 0);
  EXPECT_EQ(t.findIdx("b"), 1);
  EXPECT_EQ(t.findIdx("c"), -1);
  EXPECT_EQ(t.findIdx(""), -1);
}

// Two sources with the same seed must agree draw for draw. With 20000 draws the standard error of
// the mean is about 1 / sqrt(20000) = 0.007, so the tolerance of 0.05 is wide, and the fixed seed
// makes the result repeatable.
TEST(TicketTest, ExpRandIsReproducibleAndExponential) {
  expRandFunc a = newExpRand(42), b = newExpRand(42);
  double sum = 0;
  for (int i = 0; i < 20000; ++i) {
    double x = a();
    ASSERT_EQ(x, b());
    ASSERT_GE(x, 0);
    sum += x;
  }
  EXPECT_NEAR(sum / 20000, 1.0, 0.05);  // mean 1: rate 1
}

// A store on a manual clock with a scripted draw, one issuing node, and
// "foo" advertised with radius statistics for "foo" and "bar".
class TicketStoreTest : public ::testing::Test {
 protected:
  // clock and draw are declared before store, so both exist when it is built and the clock
  // outlives it, as the store requires. The lambda reads draw at each call, so a later change to
  // the member takes effect.
  TicketStoreTest() : clock(At(10min)), store(clock, [this] { return draw; }) {
    issuer.ID[0] = 0x11;
    issuer.sha[0] = 0x80;
    issuer.IP = {10, 1, 2, 3};
    store.tickets["foo"] = std::make_unique<topicTickets>();
    for (const char* topic : {"foo", "bar"}) {
      auto r = std::make_unique<topicRadius>();
      r->topic = topic;
      // Observed indexes the buckets directly, also when nothing has been adjusted yet, so they
      // have to exist from the start.
      r->buckets.resize(512);
      store.radius[topic] = std::move(r);
    }
    log::Root().SetHandler(logs.Handler());
  }
  // The root logger outlives the fixture, so its handler is replaced here, before the member logs
  // is destroyed.
  ~TicketStoreTest() override { log::Root().SetHandler(log::DiscardHandler()); }

  // A ticket from issuer received now for {"foo", "bar"}, with the given
  // wait for "foo".
  std::shared_ptr<ticket> Ticket(Duration fooWait) {
    auto t = std::make_shared<ticket>();
    t->topics = {"foo", "bar"};
    t->issueTime = clock.Now();
    // regTime runs parallel to topics: index 0 is the wait under test for "foo", index 1 a fixed
    // minute for "bar".
    t->regTime = {clock.Now().Add(fooWait), clock.Now().Add(1min)};
    t->node = &issuer;
    t->serial = 3;
    return t;
  }

  // The weights of topic's bucket for the issuer.
  double Observed(const Topic& topic) {
    topicRadius& r = *store.radius.at(topic);
    const auto& w = r.buckets[static_cast<size_t>(r.getBucketIdx(issuer.sha))].weights;
    // An observation may count as inside or outside; the sum is above zero in either case and
    // stays zero when there was none.
    return w[trOutside] + w[trInside];
  }

  ManualClock clock;
  double draw = 0;
  ticketStore store;
  Node issuer;
  log::testing::Capture logs;
};

// The keys come out of an unordered map, so the result is sorted before it is compared. "foo" is
// there from the fixture.
TEST_F(TicketStoreTest, RegTopicSetIsTheAdvertisedTopics) {
  store.tickets["baz"] = std::make_unique<topicTickets>();
  std::vector<Topic> set = store.regTopicSet();
  std::sort(set.begin(), set.end());
  EXPECT_EQ(set, (std::vector<Topic>{"baz", "foo"}));
}

TEST_F(TicketStoreTest, AddTicketRefOfAnUnknownTopicOnlyWarns) {
  auto t = Ticket(1min);
  store.addTicketRef(ticketRef{t, 1});  // "bar" is not advertised
  EXPECT_EQ(t->refCnt, 0);
  EXPECT_TRUE(store.tickets.at("foo")->buckets.empty());
  // The early return comes before the pacing step, so the lookup time of the advertised topic
  // keeps its default value too.
  EXPECT_EQ(store.tickets.at("foo")->nextLookup, AbsTime());
  EXPECT_FALSE(store.tickets.contains("bar"));
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].lvl, log::LvlWarn);
  EXPECT_EQ(logs.MessagesWithKeys()[0], "Adding ticket to non-existent topic topic");
  EXPECT_EQ(*logs.Records()[0].ctx[1].Text(), "bar");
}

// The wanted values follow from steps of 30 s and a debt limit of 300 s. Starting 301 s behind,
// the first ref raises the time to 300 s behind and steps to 270; the next two give 240 and 210.
// Starting 100 s behind, nothing is raised and three steps leave 10 s.
TEST_F(TicketStoreTest, AddTicketRefFilesByRegistrationMinuteAndPacesLookups) {
  struct Case {
    const char* name;
    Duration nextLookupBehindNow;  // former nextLookup = now - this
    Duration wantBehindNow;        // after three refs
  };
  const Case cases[] = {
      {"former value within the debt", 100s, 10s},     // former + 90 s
      {"former value at the debt's edge", 300s, 210s},  // not earlier: former + 90 s
      {"former value older than the debt", 301s, 210s},  // now - 300 s + 90 s
      {"former value far in the past", 10h, 210s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    topicTickets& tt = *store.tickets.at("foo");
    // Assigning a fresh value empties the buckets of the previous case while the reference tt
    // stays valid, because the object in the map is kept.
    tt = topicTickets{};
    tt.nextLookup = clock.Now().Add(-c.nextLookupBehindNow);
    std::vector<std::shared_ptr<ticket>> ts = {Ticket(0s), Ticket(59s), Ticket(61s)};
    for (auto& t : ts) store.addTicketRef(ticketRef{t, 0});
    EXPECT_EQ(tt.nextLookup, clock.Now().Add(-c.wantBehindNow));
    for (auto& t : ts) EXPECT_EQ(t->refCnt, 1);
    // Now is minute 10: the first two become usable in it, the third in 11.
    ASSERT_EQ(tt.buckets.size(), 2u);
    EXPECT_EQ(tt.buckets.at(10).size(), 2u);
    EXPECT_EQ(tt.buckets.at(10)[0].t, ts[0]);
    EXPECT_EQ(tt.buckets.at(10)[1].t, ts[1]);
    EXPECT_EQ(tt.buckets.at(11).size(), 1u);
  }
}

// The cases follow the order of the checks in addTicket, so each one gets one stage further.
// wantAdjusted marks a matching ping hash, wantFetched a ticket that also passed the lookup
// checks, and wantKept one that was filed. The kept limit is 600 s plus 300 s times the draw, the
// draw capped at 10: a draw of 1 gives 900 s, so a wait of exactly 900 s is refused, and 1e6 gives
// 3600 s, so 3599 s is kept.
TEST_F(TicketStoreTest, AddTicket) {
  const std::vector<uint8_t> ping = {1, 2, 3, 4};
  struct Case {
    const char* name;
    bool haveRequest = true;
    std::vector<uint8_t> pingHash = {1, 2, 3, 4};
    bool radiusLookup = false;
    bool alreadyHeld = false;
    Topic lookupTopic = "foo";
    bool advertised = true;
    Duration wait = 1min;
    double draw = 0;
    bool wantAdjusted = false;
    bool wantFetched = false;
    bool wantKept = false;
  };
  const Case cases[] = {
      {.name = "no request sent", .haveRequest = false},
      {.name = "answers an older ping", .pingHash = {1, 2, 3, 5}},
      {.name = "a prefix of the ping's hash", .pingHash = {1, 2, 3}},
      {.name = "radius lookup", .radiusLookup = true, .wantAdjusted = true},
      {.name = "node already holds a ticket", .alreadyHeld = true, .wantAdjusted = true},
      {.name = "lookup topic not in the ticket", .lookupTopic = "qux", .wantAdjusted = true},
      {.name = "topic not advertised", .advertised = false, .wantAdjusted = true,
       .wantFetched = true},
      {.name = "no wait", .wait = 0s, .wantAdjusted = true, .wantFetched = true,
       .wantKept = true},
      {.name = "just under 600 s", .wait = 599s, .wantAdjusted = true, .wantFetched = true,
       .wantKept = true},
      {.name = "600 s with a zero draw", .wait = 600s, .wantAdjusted = true,
       .wantFetched = true},
      {.name = "just under 3600 s, draw capped", .wait = 3599s, .draw = 1e6,
       .wantAdjusted = true, .wantFetched = true, .wantKept = true},
      {.name = "3600 s, draw capped", .wait = 3600s, .draw = 1e6, .wantAdjusted = true,
       .wantFetched = true},
      {.name = "900 s, draw 1", .wait = 900s, .draw = 1, .wantAdjusted = true,
       .wantFetched = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ticketStore s(clock, [&] { return c.draw; });
    if (c.advertised) s.tickets["foo"] = std::make_unique<topicTickets>();
    auto r = std::make_unique<topicRadius>();
    r->buckets.resize(512);
    // Only "foo" gets a radius here; the ticket also lists "bar", which adjustWithTicket has to
    // skip.
    s.radius["foo"] = std::move(r);
    if (c.haveRequest) s.nodeLastReq[&issuer] = reqInfo{ping, lookupInfo{{}, c.lookupTopic, c.radiusLookup}, {}};
    auto held = Ticket(1min);
    if (c.alreadyHeld) s.nodes[&issuer] = held;
    // A cached choice is set beforehand so that the test can see whether addTicket drops it, which
    // it may do only when the ticket is kept.
    s.nextTicketCached = ticketRef{held, 0};

    auto t = Ticket(c.wait);
    s.addTicket(clock.Now(), c.pingHash, t);

    topicRadius& fr = *s.radius.at("foo");
    const auto& w = fr.buckets[static_cast<size_t>(fr.getBucketIdx(issuer.sha))].weights;
    EXPECT_EQ(w[trInside] + w[trOutside] > 0, c.wantAdjusted);
    // The ticket arrives in minute 10, whatever its wait is; the bucket fetched follows the
    // receive time, not the registration time.
    EXPECT_EQ(s.lastBucketFetched, c.wantFetched ? 10 : 0);
    EXPECT_EQ(t->refCnt, c.wantKept ? 1 : 0);
    if (c.wantKept) {
      EXPECT_EQ(s.nodes.at(&issuer), t);
      EXPECT_FALSE(s.nextTicketCached.has_value());
      EXPECT_EQ(s.tickets.at("foo")->buckets.at(timeBucketOf(t->regTime[0])).size(), 1u);
    } else {
      // A refused ticket must leave the node's entry as it was: absent, or still the ticket held
      // before.
      EXPECT_EQ(s.nodes.contains(&issuer), c.alreadyHeld);
      if (c.alreadyHeld) {
        EXPECT_EQ(s.nodes.at(&issuer), held);
      }
      EXPECT_TRUE(s.nextTicketCached.has_value());
    }
  }
}

// The lookup names only "foo", yet both radii are observed, since the adjustment covers all topics
// of the ticket. A wait of 15 min is 900 s, above the 600 s allowed with a zero draw, so this
// holds even for a ticket that is not kept.
TEST_F(TicketStoreTest, AddTicketLogsAndAdjustsEveryTopicWithARadius) {
  store.nodeLastReq[&issuer] = reqInfo{{7}, lookupInfo{{}, "foo", false}, {}};
  auto t = Ticket(15min);
  store.addTicket(clock.Now(), std::vector<uint8_t>{7}, t);
  EXPECT_GT(Observed("foo"), 0);
  EXPECT_GT(Observed("bar"), 0);
  auto records = logs.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].lvl, log::LvlTrace);
  EXPECT_EQ(logs.MessagesWithKeys()[0], "Adding discovery ticket node serial");
  // The context alternates keys and values: "node", its ID, "serial", its number. Index 3 is
  // therefore the serial that Ticket sets to 3.
  EXPECT_EQ(std::get<uint64_t>(records[0].ctx[3].storage()), 3u);
}

TEST_F(TicketStoreTest, LastBucketFetchedKeepsTheEarliest) {
  struct Case {
    timeBucket before;
    timeBucket want;
  };
  // The ticket arrives in minute 10.
  const Case cases[] = {{0, 10}, {11, 10}, {10, 10}, {9, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    // A ticket kept in the previous case would make addTicket return before it updates
    // lastBucketFetched.
    store.nodes.clear();
    store.nodeLastReq[&issuer] = reqInfo{{7}, lookupInfo{{}, "foo", false}, {}};
    store.lastBucketFetched = c.before;
    store.addTicket(clock.Now(), std::vector<uint8_t>{7}, Ticket(1min));
    EXPECT_EQ(store.lastBucketFetched, c.want);
  }
}

// An answer counts up to and including 5 s after the query, and is late from 5001 ms on.
// wantInside is the weight expected on the inside: 1 when nodes were listed, 0 for an empty list,
// with the rest of the single observation outside.
TEST_F(TicketStoreTest, GotTopicNodes) {
  Node from;
  from.IP = {192, 0, 2, 7};
  from.sha[0] = 0x40;
  const common::Hash queryHash;  // the zero hash, as answered by default
  common::Hash other;
  other[0] = 1;
  std::vector<rpcNode> some = {testing::NodeRecord(1)};
  struct Case {
    const char* name;
    bool sent = true;
    common::Hash answered{};
    Duration after = 1s;
    std::vector<rpcNode> nodes{};
    bool wantTimeout = false;
    double wantInside = -1;  // -1: no observation
  };
  const Case cases[] = {
      {.name = "never asked", .sent = false, .nodes = some, .wantTimeout = true},
      {.name = "another query's hash", .answered = other, .nodes = some, .wantTimeout = true},
      {.name = "6 s late", .after = 6s, .nodes = some, .wantTimeout = true},
      {.name = "just past 5 s", .after = 5001ms, .wantTimeout = true},
      {.name = "at 5 s", .after = 5s, .nodes = some, .wantInside = 1},
      {.name = "empty, in time", .wantInside = 0},
      {.name = "nodes, in time", .nodes = some, .wantInside = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case advances its own clock, so the delays do not add up across cases.
    ManualClock caseClock(clock.Now());
    ticketStore s(caseClock, [] { return 0.0; });
    auto r = std::make_unique<topicRadius>();
    r->buckets.resize(512);
    topicRadius& radius = *r;
    s.radius["foo"] = std::move(r);
    common::Hash target;
    target[31] = 5;
    size_t b = static_cast<size_t>(radius.getBucketIdx(from.sha));
    if (c.sent) {
      s.queriesSent[&from][queryHash] = sentQuery{caseClock.Now(), lookupInfo{target, "foo", false}};
    }
    caseClock.Advance(c.after);
    // A radius lookup of the same target, sent just now: the answer ends it.
    radius.buckets[b].lookupSent[target] = caseClock.Now();

    EXPECT_EQ(s.gotTopicNodes(&from, c.answered, c.nodes), c.wantTimeout);
    const auto& w = radius.buckets[b].weights;
    if (c.wantInside < 0) {
      EXPECT_EQ(w[trInside] + w[trOutside], 0);
      // A rejected answer must touch neither the weights nor the pending radius lookup.
      EXPECT_TRUE(radius.buckets[b].lookupSent.contains(target));
    } else {
      EXPECT_DOUBLE_EQ(w[trInside], c.wantInside);
      EXPECT_DOUBLE_EQ(w[trOutside], 1 - c.wantInside);
      EXPECT_FALSE(radius.buckets[b].lookupSent.contains(target));
    }
  }
}

// The same query is answered three times with the same hash, which works because gotTopicNodes
// does not remove it. The first answer finds no search, the second meets a channel with room for
// all four nodes, and the third one with room for a single node.
TEST_F(TicketStoreTest, FoundNodesAreOfferedWithTheSendersAddressForLocalOnes) {
  Node from;
  from.IP = {192, 0, 2, 7};
  common::Hash q;
  q[0] = 9;
  store.queriesSent[&from][q] = sentQuery{clock.Now(), lookupInfo{{}, "foo", false}};

  rpcNode unspecified = testing::NodeRecord(1), loopback = testing::NodeRecord(2),
          v6loopback = testing::NodeRecord(3), remote = testing::NodeRecord(4);
  unspecified.IP = {0, 0, 0, 0};
  loopback.IP = {127, 0, 0, 1};
  v6loopback.IP = *common::ip::Parse("::1");
  const std::vector<rpcNode> answer = {unspecified, loopback, v6loopback, remote};

  // No search for the topic: nothing to offer, still an answer in time.
  EXPECT_FALSE(store.gotTopicNodes(&from, q, answer));

  common::chan::Chan<Node> found(8);
  store.searchTopicMap["foo"] = searchTopic{&found};
  EXPECT_FALSE(store.gotTopicNodes(&from, q, answer));
  const common::ip::IP wantIP[] = {from.IP, from.IP, from.IP, remote.IP};
  for (size_t i = 0; i < answer.size(); ++i) {
    Node n;
    ASSERT_EQ(found.TryRecv(&n), common::chan::Status::kOk) << i;
    EXPECT_EQ(n.ID, answer[i].ID) << i;
    EXPECT_EQ(n.IP, wantIP[i]) << i;
    EXPECT_EQ(n.UDP, answer[i].UDP) << i;
    EXPECT_EQ(n.TCP, answer[i].TCP) << i;
    // The record carries no hash; the node offered must have the one derived from its ID.
    EXPECT_EQ(n.sha, crypto::Keccak256Hash(answer[i].ID.View())) << i;
  }

  // A full channel is never waited for.
  common::chan::Chan<Node> small(1);
  store.searchTopicMap["foo"] = searchTopic{&small};
  EXPECT_FALSE(store.gotTopicNodes(&from, q, answer));
  Node n;
  ASSERT_EQ(small.TryRecv(&n), common::chan::Status::kOk);
  EXPECT_EQ(n.ID, unspecified.ID);
  // The first node filled the channel and the second offer ended the loop, so nothing follows it.
  EXPECT_EQ(small.TryRecv(&n), common::chan::Status::kNotReady);
}

// Radius statistics and searches are independent: a topic missing from radius skips the
// adjustment, but its active search still receives the node.
TEST_F(TicketStoreTest, AQueryWithoutRadiusStillDeliversItsNodes) {
  Node from;
  from.IP = {192, 0, 2, 7};
  common::Hash q;
  store.queriesSent[&from][q] = sentQuery{clock.Now(), lookupInfo{{}, "nosuch", false}};
  common::chan::Chan<Node> found(4);
  store.searchTopicMap["nosuch"] = searchTopic{&found};
  EXPECT_FALSE(store.gotTopicNodes(&from, q, {testing::NodeRecord(5)}));
  Node n;
  EXPECT_EQ(found.TryRecv(&n), common::chan::Status::kOk);
}

}  // namespace
}  // namespace state::p2p::discv5
