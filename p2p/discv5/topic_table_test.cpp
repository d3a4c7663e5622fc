/*
 * Exercises the topic table on a hand-moved clock, reading its internal maps as well as its
 * answers. Most tests share one fixture whose table has no database; those about time windows,
 * lockout values or stored serials build their own table. Registrations come in two ways: straight
 * through addEntry, which skips serials and lockouts, or through getTicket and a ticket brought
 * back to useTicket once its wait is over. The last group fills the table to its global limit to
 * see which topic gives up a registration. Clock steps are part of the scenario, since expiry,
 * wait periods and garbage collection depend on them.
 */
#include "p2p/discv5/topic_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "log/testing.h"
#include "p2p/discv5/topic_table_testing.h"
#include "testutil/environment.h"

namespace state::p2p::discv5 {
namespace {

using namespace std::chrono_literals;
using common::mclock::ManualClock;
using testing::TopicTableInvariants;
using testing::UseTicket;

// The count is taken as nanoseconds since the clock's zero, so At(1000s) is 1000000000000.
constexpr AbsTime At(Duration d) { return AbsTime(d.count()); }

// A table without database on a manual clock at 1000 s, with a scripted
// draw.
class TopicTableTest : public ::testing::Test {
 protected:
  // The lambda reads the member at each call, so a test can change draw between two tickets and
  // the next lockout follows it.
  TopicTableTest() : clock(At(1000s)), table(nullptr, &self, clock, [this] { return draw; }) {}

  // Registers node for topic directly and checks the invariants.
  void Add(Node* node, const Topic& topic) {
    // Skips the serial and lockout checks of useTicket. A failed ASSERT here ends only this
    // helper; the calling test runs on.
    table.addEntry(node, topic);
    ASSERT_EQ(TopicTableInvariants(table), "");
  }
  // The registration of node, or null.
  const topicEntry* EntryOf(Node* node) {
    auto it = table.nodes.find(node);
    // A node can be known without a registration, for instance while it is locked out, so both
    // cases give null. Taking the first entry is enough because a node holds at most one.
    if (it == table.nodes.end() || it->second->entries.empty()) return nullptr;
    return it->second->entries.begin()->second;
  }
  // An absent topic and an empty one both give the empty set; a test that must tell them apart
  // looks in table.topics.
  std::set<Node*> Registered(const Topic& topic) {
    std::set<Node*> out;
    auto it = table.topics.find(topic);
    if (it != table.topics.end()) {
      for (const auto& [_, e] : it->second->entries) out.insert(e->node);
    }
    return out;
  }

  ManualClock clock;
  double draw = 0;
  Node self;
  testing::NodePool pool;
  // Declared last because its constructor takes clock and self, and so that it is destroyed before
  // the pool that owns the nodes it points to.
  topicTable table;
};

TEST_F(TopicTableTest, RegistrationWindow) {
  struct Case {
    const char* name;
    Duration after;  // after the registration time (60 s after issue)
    bool want;
  };
  // The comparison is in whole seconds, with one second of slack on both sides of a ten second
  // window. The ticket is due at 1060 s: at 1058.5 s the clock counts as 1058, two early and
  // refused, while 1071.9 s counts as 1071, eleven late and accepted.
  const Case cases[] = {
      {"2 s early", -2s, false},
      {"1.5 s early (whole seconds: 2)", -1500ms, false},
      {"1 s early", -1s, true},
      {"on time", 0s, true},
      {"11 s late", 11s, true},
      {"11.9 s late (whole seconds: 11)", 11900ms, true},
      {"12 s late", 12s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock caseClock(At(1000s));
    topicTable t(nullptr, &self, caseClock, [] { return 0.0; });
    Node* n = pool.New();
    ticket tk = t.getTicket(n, {"foo", "bar"});
    ASSERT_EQ(tk.regTime[1].Sub(tk.issueTime), 60s);  // an unknown topic
    caseClock.Advance(60s + c.after);
    // Redeems index 1, "bar", so the checks below also show that the ticket's index picks the
    // topic.
    EXPECT_EQ(UseTicket(t, n, tk, 1), c.want);
    EXPECT_EQ(Registered("bar").size(), 0u);  // the fixture's table is untouched
    EXPECT_EQ(t.topics.contains("bar"), c.want);
    EXPECT_EQ(t.globalEntries, c.want ? 1u : 0u);
    EXPECT_EQ(TopicTableInvariants(t), "");
  }
}

TEST_F(TopicTableTest, UseTicketLogsAndRefusesBadIndices) {
  log::testing::Capture logs;
  log::Root().SetHandler(logs.Handler());
  Node* n = pool.New();
  uint64_t now = 1000;
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  // A bad index is refused before the node is looked up, so these three calls leave no nodeInfo
  // behind and serial 1 stays unused.
  EXPECT_FALSE(table.useTicket(n, 1, {"foo"}, 1, now, {0}));     // idx past topics
  EXPECT_FALSE(table.useTicket(n, 1, {"foo", "bar"}, 1, now, {0}));  // past waits
  EXPECT_FALSE(table.useTicket(n, 1, {"foo"}, huge, now, {0}));
  EXPECT_TRUE(table.nodes.empty());
  // Times from the peer that would overflow a signed difference.
  EXPECT_FALSE(table.useTicket(n, 1, {"foo"}, 0, huge, {4294967295u}));
  EXPECT_FALSE(table.useTicket(n, 1, {"foo"}, 0, uint64_t{1} << 63, {0}));
  // Serial 1 was already taken by the two calls refused for their times. It still works here
  // because an equal serial is not held to the lockout.
  EXPECT_TRUE(table.useTicket(n, 1, {"foo"}, 0, now, {0}));
  // The root logger outlives this test, so the capturing handler is taken out before logs goes out
  // of scope.
  log::Root().SetHandler(log::DiscardHandler());

  auto records = logs.Records();
  // One record per call, the refused ones included: logging comes before the checks. Index 5 is
  // therefore the accepted call.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[5].lvl, log::LvlTrace);
  EXPECT_EQ(logs.MessagesWithKeys()[5], "Using discovery ticket serial topics waits");
  // The context alternates keys and values, so slot 1 is the value of "serial".
  EXPECT_EQ(std::get<uint64_t>(records[5].ctx[1].storage()), 1u);
}

TEST_F(TopicTableTest, SerialsAndTheLockoutAfterANewOne) {
  Node* n = pool.New();
  // A registration now for topic "t<serial>" (waits 0, issued now).
  auto use = [&](uint32_t serial) {
    // Tickets carry whole seconds. With a wait of 0 the registration time is the current second,
    // so only the serial rules can refuse the call.
    uint64_t sec = static_cast<uint64_t>(clock.Now().Nanoseconds() / 1000000000);
    return table.useTicket(n, serial, {fmt::format("t{}", serial)}, 0, sec, {0});
  };
  // The lockout is 600 s times the draw. The first use, at 1000 s, therefore blocks new serials
  // until 1300 s.
  draw = 0.5;  // 300 s lockout
  EXPECT_TRUE(use(7));
  nodeInfo* info = table.nodes.at(n).get();
  EXPECT_EQ(info->lastUsedTicket, 7u);
  EXPECT_EQ(info->noRegUntil, clock.Now().Add(300s));
  EXPECT_FALSE(use(5));  // older: always refused
  clock.Advance(10s);
  EXPECT_TRUE(use(7));  // the same serial: no lockout
  EXPECT_EQ(info->noRegUntil, At(1000s + 300s));  // unchanged
  // At 1010 s a newer serial is still locked out. The refusal must not store 8 or draw again, or
  // the later steps would see another end time.
  EXPECT_FALSE(use(8));
  clock.Advance(289s);
  EXPECT_FALSE(use(8));  // one second before noRegUntil
  clock.Advance(1s);
  EXPECT_TRUE(use(8));  // at noRegUntil
  EXPECT_EQ(table.nodes.at(n)->lastUsedTicket, 8u);
  EXPECT_EQ(Registered("t8"), std::set<Node*>{n});
  // The accepted serial named another topic, which moved the node's single registration from "t7"
  // to "t8".
  EXPECT_EQ(Registered("t7"), std::set<Node*>{});
  EXPECT_EQ(TopicTableInvariants(table), "");
}

TEST_F(TopicTableTest, TheLockoutIsTruncatedAndCapped) {
  struct Case {
    double draw;
    Duration want;
  };
  // The draw is capped at 100 before it is multiplied, so 1e9 gives the same 60000 s as 100. The
  // fraction of a nanosecond is cut off, not rounded.
  const Case cases[] = {
      {0, 0s},
      {0.123456789123, Duration(74074073473)},  // 600e9 * draw = 74074073473.8
      {100, 60000s},
      {1e9, 60000s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draw);
    topicTable t(nullptr, &self, clock, [&] { return c.draw; });
    Node* n = pool.New();
    // Issue time 0 and wait 0 make the ticket 1000 s late at this clock.
    t.useTicket(n, 1, {"foo"}, 0, 0, {0});  // refused by time, the serial still counts
    EXPECT_EQ(t.nodes.at(n)->noRegUntil.Sub(clock.Now()), c.want);
  }
}

TEST_F(TopicTableTest, ARefusedNewSerialStillMovesTheCounters) {
  testutil::TempDir dir;
  auto [db, err] = newNodeDB(dir.File("nodes"), NodeID());
  ASSERT_FALSE(err) << err.Message();
  topicTable t(db.get(), &self, clock, [] { return 1.0; });
  Node* n = pool.New();
  EXPECT_FALSE(t.useTicket(n, 4, {"foo"}, 0, 0, {0}));  // far too late
  EXPECT_EQ(t.nodes.at(n)->lastUsedTicket, 4u);
  EXPECT_EQ(t.nodes.at(n)->noRegUntil, clock.Now().Add(600s));
  // The second number is the last used serial, written through although the registration failed.
  // The first stays 0, as no ticket was issued to this node.
  EXPECT_EQ(db->fetchTopicRegTickets(n->ID), (std::pair<uint32_t, uint32_t>{0, 4}));
  EXPECT_EQ(t.globalEntries, 0u);
}

TEST_F(TopicTableTest, TheFiftyFirstEvictsTheOldestAndNumberingGoesOn) {
  std::vector<Node*> ns;
  for (int i = 0; i < 50; ++i) {
    ns.push_back(pool.New());
    Add(ns.back(), "foo");
  }
  EXPECT_EQ(table.topics.at("foo")->entries.size(), 50u);
  Node* late = pool.New();
  Add(late, "foo");
  EXPECT_EQ(EntryOf(ns[0]), nullptr);
  // The first fifty took numbers 0 to 49. An evicted number is not handed out again, so the order
  // of numbers stays the order of arrival.
  EXPECT_EQ(EntryOf(late)->fifoIdx, 50u);
  EXPECT_EQ(table.topics.at("foo")->entries.size(), 50u);
  EXPECT_EQ(table.globalEntries, 50u);
  Add(pool.New(), "foo");
  EXPECT_EQ(EntryOf(ns[1]), nullptr);
  EXPECT_NE(EntryOf(ns[2]), nullptr);
}

TEST_F(TopicTableTest, RegisteringElsewhereDropsTheFormerRegistration) {
  Node* a = pool.New();
  Node* other = pool.New();
  Add(other, "A");
  Add(a, "A");
  Add(a, "B");
  // The other node's entry shows that the move removes one registration, not the whole topic.
  EXPECT_EQ(Registered("A"), std::set<Node*>{other});
  EXPECT_EQ(Registered("B"), std::set<Node*>{a});
  EXPECT_EQ(table.globalEntries, 2u);
  EXPECT_EQ(table.nodes.at(a)->entries.size(), 1u);
}

TEST_F(TopicTableTest, ARenewalKeepsItsPlaceInTheEvictionOrder) {
  std::vector<Node*> ns;
  std::vector<ticket> tickets;
  for (int i = 0; i < 50; ++i) {
    ns.push_back(pool.New());
    tickets.push_back(table.getTicket(ns.back(), {"foo"}));
  }
  clock.Advance(60s);  // every ticket's time: the topic was unknown
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(UseTicket(table, ns[static_cast<size_t>(i)], tickets[static_cast<size_t>(i)], 0));
  ASSERT_EQ(EntryOf(ns[0])->fifoIdx, 0u);
  clock.Advance(10s);
  AbsTime renewed = clock.Now();
  // The clock is at 1070 s, ten seconds after the ticket's time. The same serial may be used
  // again, and since the node is already registered for "foo" this only extends the expiry.
  ASSERT_TRUE(UseTicket(table, ns[0], tickets[0], 0));  // still in its window
  EXPECT_EQ(EntryOf(ns[0])->expire, renewed.Add(1h));
  EXPECT_EQ(EntryOf(ns[0])->fifoIdx, 0u);
  // Still 50: the renewal took no new number. Had it done so, the next eviction would hit ns[1]
  // instead.
  EXPECT_EQ(table.topics.at("foo")->fifoHead, 50u);
  Add(pool.New(), "foo");
  EXPECT_EQ(EntryOf(ns[0]), nullptr);  // the renewed one was still the oldest
  EXPECT_NE(EntryOf(ns[1]), nullptr);
}

TEST_F(TopicTableTest, WaitPeriods) {
  Node* first = pool.New();
  ticket tk = table.getTicket(first, {"new", "other"});
  EXPECT_EQ(tk.regTime[0].Sub(tk.issueTime), 60s);
  EXPECT_EQ(tk.regTime[1].Sub(tk.issueTime), 60s);
  Add(first, "new");
  EXPECT_EQ(table.topics.at("new")->wcl.waitPeriod, 1min);  // from 0 to the minimum
  EXPECT_EQ(table.topics.at("new")->wcl.lastIncoming, clock.Now());

  double want = 60e9;
  for (int i = 0; i < 5; ++i) {
    clock.Advance(1s);
    Add(pool.New(), "new");
    // An arrival multiplies the period by e^((12 - s)/600), with s the seconds since the previous
    // one. One second apart gives e^(11/600), so five arrivals take 60 s to about 65.8 s. The
    // product is truncated at each step, as the table keeps whole nanoseconds.
    want = std::trunc(want * std::exp(11.0 / 600));
    EXPECT_NEAR(static_cast<double>(table.topics.at("new")->wcl.waitPeriod.count()), want, 2) << i;
  }
  EXPECT_GT(table.topics.at("new")->wcl.waitPeriod, 1min);
  ticket later = table.getTicket(pool.New(), {"new"});
  EXPECT_EQ(later.regTime[0].Sub(later.issueTime), table.topics.at("new")->wcl.waitPeriod);
}

TEST_F(TopicTableTest, NextWaitPeriod) {
  struct Case {
    const char* name;
    Duration wait;
    Duration since;
    Duration want;
  };
  const Duration max = Duration::max();
  // Results below one minute are raised to it: one minute divided by e is about 22 s and comes
  // back as one minute. At the top the result is held at the largest Duration, where a plain
  // conversion from double would overflow. After 1000 h the factor underflows to zero, which again
  // ends at the minimum.
  const Case cases[] = {
      {"a new topic", 0s, 0s, 1min},
      {"12 s: unchanged", 10min, 12s, 10min},
      {"612 s: divided by e", 10min, 612s, Duration(static_cast<int64_t>(600e9 * std::exp(-1.0)))},
      {"612 s from the minimum", 1min, 612s, 1min},
      {"612 s: 1/e, truncated", 10min, 612s, Duration(220727664702)},  // 220727664702.4
      // A burst at one instant grows by e^(12/600) each time; the largest
      // Duration is where it stops.
      {"at the largest duration", max, 0s, max},
      {"just below", Duration(max.count() / 2), 0s, Duration(static_cast<int64_t>(
                                                          static_cast<double>(max.count() / 2) *
                                                          std::exp(0.02)))},
      {"past the largest after a long pause", max, 1000h, 1min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waitControlLoop w;
    w.waitPeriod = c.wait;
    w.lastIncoming = At(5000s);
    EXPECT_EQ(w.nextWaitPeriod(At(5000s + c.since)), c.want);
  }
  waitControlLoop w{At(5000s), 1min};
  // After 11 s the period would still grow slightly, to about 60.1 s; from 12 s on the factor is
  // at most 1 and the minimum holds. An empty topic can be collected only once this is true.
  EXPECT_FALSE(w.hasMinimumWaitPeriod(At(5011s)));
  EXPECT_TRUE(w.hasMinimumWaitPeriod(At(5012s)));
}

TEST_F(TopicTableTest, GetEntries) {
  Node* a = pool.New();
  Node* b = pool.New();
  Add(a, "x");
  Add(b, "x");
  Add(pool.New(), "y");
  EXPECT_TRUE(table.getEntries("unknown").empty());
  // A query for an unknown topic is not counted, so it cannot shift the order of the known ones.
  EXPECT_EQ(table.requestCnt, 0u);
  EXPECT_EQ(table.requested.front()->priority, 0u);

  std::vector<Node*> got = table.getEntries("x");
  EXPECT_EQ(std::set<Node*>(got.begin(), got.end()), (std::set<Node*>{a, b}));
  EXPECT_EQ(table.requestCnt, 1u);
  EXPECT_EQ(table.topics.at("x")->rqItem->priority, 1u);
  EXPECT_EQ(table.requested.front()->topic, "y");  // now the least requested
  EXPECT_EQ(TopicTableInvariants(table), "");
  table.getEntries("y");
  EXPECT_EQ(table.requested.front()->topic, "x");
  // The priority is the request counter's value at the topic's latest query, not a tally. "y" was
  // asked for once yet gets 2, which puts "x" with 1 at the front.
  EXPECT_EQ(table.topics.at("y")->rqItem->priority, 2u);
}

TEST_F(TopicTableTest, GarbageCollectionRunsAtMostOnceAMinute) {
  Node* n = pool.New();
  Add(n, "foo");  // expires at 1000 s + 1 h
  clock.Advance(1h - 30s);
  table.getTicket(pool.New(), {"a"});  // collects at 3570 s
  EXPECT_EQ(table.lastGarbageCollection, clock.Now());
  clock.Advance(45s);  // past the expiry
  table.getTicket(pool.New(), {"a"});  // within the minute: no collection
  EXPECT_EQ(table.lastGarbageCollection, At(1000s + 1h - 30s));
  // At 4615 s the entry is 15 s past its expiry and still there: expiry takes effect at a
  // collection, not by itself.
  EXPECT_NE(EntryOf(n), nullptr);
  // Exactly 60 s after the last collection, which is enough. The collection runs before the
  // lookup, so the query no longer sees the expired entry.
  clock.Advance(15s);
  table.getEntries("foo");
  EXPECT_EQ(table.lastGarbageCollection, clock.Now());
  EXPECT_EQ(EntryOf(n), nullptr);
  EXPECT_EQ(table.globalEntries, 0u);
  // The topic's wait period is back at the minimum: it went too.
  EXPECT_FALSE(table.topics.contains("foo"));
  EXPECT_EQ(TopicTableInvariants(table), "");
}

TEST_F(TopicTableTest, ANodeStaysWhileLockedOut) {
  Node* n = pool.New();
  draw = 1;  // 600 s lockout
  // Far too late to register, so the node has no entry and only the lockout until 1600 s keeps it
  // in the table.
  table.useTicket(n, 1, {"foo"}, 0, 0, {0});
  clock.Advance(5min);
  table.getEntries("foo");  // collects
  ASSERT_TRUE(table.nodes.contains(n));
  // Now 1601 s, one second past the lockout.
  clock.Advance(5min + 1s);
  table.getEntries("foo");
  EXPECT_FALSE(table.nodes.contains(n));
}

TEST_F(TopicTableTest, SerialsContinueFromTheDatabase) {
  testutil::TempDir dir;
  auto [db, err] = newNodeDB(dir.File("nodes"), NodeID());
  ASSERT_FALSE(err) << err.Message();
  struct Case {
    const char* name;
    nodeDB* db;
    uint32_t want;
  };
  const Case cases[] = {{"with a database", db.get(), 4}, {"in memory", nullptr, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock caseClock(At(1000s));
    topicTable t(c.db, &self, caseClock, [] { return 0.0; });
    Node* n = pool.New();
    for (uint32_t s = 1; s <= 3; ++s) EXPECT_EQ(t.getTicket(n, {"foo"}).serial, s);
    caseClock.Advance(1min);
    // The first getTicket collected at 1000 s, so this call, 60 s later, collects again. With no
    // registration and no running lockout the node is dropped, and the next serial has to come
    // from the database or start over.
    t.getEntries("foo");  // collects: n has nothing to keep
    ASSERT_FALSE(t.nodes.contains(n));
    EXPECT_EQ(t.getTicket(n, {"foo"}).serial, c.want);
  }
  // A new table on the same database: the counters survive a restart.
  Node* n = pool.New();
  {
    topicTable t(db.get(), &self, clock, [] { return 0.0; });
    t.getTicket(n, {"foo"});
    // The time is refused but serial 1 counts as used, which the next table must find in the
    // database.
    t.useTicket(n, 1, {"foo"}, 0, 0, {0});
  }
  topicTable t(db.get(), &self, clock, [] { return 0.0; });
  EXPECT_EQ(t.getTicket(n, {"foo"}).serial, 2u);
  EXPECT_EQ(t.nodes.at(n)->lastUsedTicket, 1u);
  // Issue time 1000 with wait 0 is exactly on time, so the refusal comes from the serial alone.
  EXPECT_FALSE(t.useTicket(n, 0, {"foo"}, 0, 1000, {0}));  // below the stored one
}

TEST_F(TopicTableTest, DatabaseErrorsAreIgnored) {
  testutil::TempDir dir;
  auto [db, err] = newNodeDB(dir.File("nodes"), NodeID());
  ASSERT_FALSE(err) << err.Message();
  ASSERT_FALSE(db->close());  // every later call fails
  topicTable t(db.get(), &self, clock, [] { return 0.0; });
  Node* n = pool.New();
  // With nothing readable the count starts from 0. The second ticket gets 2 because the node's
  // info stays in memory.
  EXPECT_EQ(t.getTicket(n, {"foo"}).serial, 1u);
  EXPECT_EQ(t.getTicket(n, {"foo"}).serial, 2u);  // in memory
}

// 200 topics of 50 registrations, requested in order, so that "t0" is the
// least requested.
class GlobalLimitTest : public TopicTableTest {
 protected:
  // Calls addEntry directly because Add would walk the whole table after each of up to 10000
  // registrations. The queries come afterwards in topic order, so a lower number means a lower
  // priority. Starting above 0 leaves the lower topics to the test.
  void Fill(int firstTopic) {
    for (int i = firstTopic; i < 200; ++i) {
      for (int j = 0; j < 50; ++j) table.addEntry(pool.New(), fmt::format("t{}", i));
    }
    for (int i = firstTopic; i < 200; ++i) table.getEntries(fmt::format("t{}", i));
  }
  Node* OldestOf(const Topic& topic) {
    // Needs the entry numbered fifoTail to be present; at() throws otherwise. That holds for the
    // topics asked about here, whose first registrant has not moved away.
    return table.topics.at(topic)->entries.at(table.topics.at(topic)->fifoTail)->node;
  }
};

TEST_F(GlobalLimitTest, EvictsTheOldestOfTheLeastRequestedTopic) {
  Fill(0);
  ASSERT_EQ(table.globalEntries, maxEntries);
  ASSERT_EQ(table.requested.front()->topic, "t0");
  Node* victim = OldestOf("t0");
  Node* n = pool.New();
  Add(n, "fresh");
  EXPECT_EQ(table.globalEntries, maxEntries);
  EXPECT_EQ(EntryOf(victim), nullptr);
  EXPECT_EQ(table.topics.at("t0")->entries.size(), 49u);
  EXPECT_EQ(Registered("fresh"), std::set<Node*>{n});
}

TEST_F(GlobalLimitTest, AnEmptyLeastRequestedTopicIsSkippedAndKept) {
  // "empty" is made first and so least requested; its one node moves on at
  // once, which leaves the topic with a wait period above the minimum.
  Node* mover = pool.New();
  Add(mover, "empty");
  Add(mover, "t0");
  ASSERT_TRUE(table.topics.contains("empty"));
  ASSERT_TRUE(table.topics.at("empty")->entries.empty());
  // With the mover this makes 50 in "t0"; Fill(1) adds 199 times 50, which reaches the limit of
  // 10000.
  for (int j = 0; j < 49; ++j) table.addEntry(pool.New(), "t0");
  Fill(1);
  table.getEntries("t0");  // now t1 is the least requested topic with registrations
  ASSERT_EQ(table.globalEntries, maxEntries);
  ASSERT_EQ(table.requested.front()->topic, "empty");
  Node* victim = OldestOf("t1");
  // The eviction has to pass over "empty", which has nothing to give, and take from "t1".
  // Afterwards "empty" must be back in the queue at its old place.
  Add(pool.New(), "fresh");
  EXPECT_EQ(table.globalEntries, maxEntries);
  EXPECT_EQ(EntryOf(victim), nullptr);
  EXPECT_EQ(table.topics.at("t1")->entries.size(), 49u);
  EXPECT_TRUE(table.topics.contains("empty"));
  EXPECT_EQ(table.requested.front()->topic, "empty");
}

TEST_F(GlobalLimitTest, EvictingTheRegisteredTopicsOnlyEntryKeepsTheNewOne) {
  // "solo" gets one registration first (least requested), then waits long
  // enough for its wait period to be at the minimum.
  Node* old = pool.New();
  Add(old, "solo");
  clock.Advance(13s);
  for (int i = 0; i < 199; ++i) {
    for (int j = 0; j < 50; ++j) table.addEntry(pool.New(), fmt::format("t{}", i));
  }
  // "t199" gets 49 because "solo" already holds one, so the total is exactly 10000.
  for (int j = 0; j < 49; ++j) table.addEntry(pool.New(), "t199");
  for (int i = 0; i < 200; ++i) table.getEntries(fmt::format("t{}", i));
  ASSERT_EQ(table.globalEntries, maxEntries);
  ASSERT_EQ(table.requested.front()->topic, "solo");
  // "solo" had its last arrival 26 s ago. Once empty it would qualify for removal in the middle of
  // this registration.
  clock.Advance(13s);
  Node* n = pool.New();
  Add(n, "solo");  // evicts old, which empties "solo" for a moment
  EXPECT_EQ(EntryOf(old), nullptr);
  // Registered looks the topic up afresh, so an entry filed under a topic no longer in the table
  // would be missing here.
  EXPECT_EQ(Registered("solo"), std::set<Node*>{n});
  EXPECT_EQ(table.globalEntries, maxEntries);
}

}  // namespace
}  // namespace state::p2p::discv5
