// A randomised run of the topic table against a small model of what it
// must hold: which node is registered for which topic, in which order each
// topic evicts, when each registration expires, and each node's serials and
// lockout. Registrations, renewals, refusals, queries, clock steps and the
// garbage collection they trigger are mixed; after every step the table's
// invariants hold and its registrations equal the model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "p2p/discv5/topic_table.h"
#include "p2p/discv5/topic_table_testing.h"
#include "testutil/environment.h"

namespace state::p2p::discv5 {
namespace {

using namespace std::chrono_literals;
using common::mclock::ManualClock;

constexpr int64_t kSecond = 1000000000;

// What the table must hold. The counters persist (the table has a
// database), so a dropped nodeInfo changes nothing the model sees.
struct Model {
  struct Reg {
    Topic topic;
    AbsTime expire;
  };
  struct Counters {
    uint32_t lastUsed = 0;
    AbsTime noRegUntil;
  };
  std::map<Node*, Reg> regs;
  std::map<Topic, std::deque<Node*>> order;  // eviction order per topic
  std::map<Node*, Counters> counters;
  AbsTime lastGC;

  void Drop(Node* n) {
    auto it = regs.find(n);
    if (it == regs.end()) return;
    auto& q = order[it->second.topic];
    q.erase(std::find(q.begin(), q.end(), n));
    regs.erase(it);
  }
  void Register(Node* n, const Topic& topic, AbsTime now) {
    Drop(n);
    auto& q = order[topic];
    if (q.size() == maxEntriesPerTopic) Drop(q.front());
    q.push_back(n);
    regs[n] = Reg{topic, now.Add(fallbackRegistrationExpiry)};
  }
  // The collection every public call starts with.
  void Collect(AbsTime now) {
    if (now.Sub(lastGC) < gcInterval) return;
    lastGC = now;
    std::vector<Node*> expired;
    for (const auto& [n, r] : regs) {
      if (r.expire <= now) expired.push_back(n);
    }
    for (Node* n : expired) Drop(n);
  }
};

// The first difference between the table's registrations and the model's.
std::string Compare(const topicTable& t, const Model& m) {
  if (t.globalEntries != m.regs.size()) {
    return fmt::format("{} registrations, model {}", t.globalEntries, m.regs.size());
  }
  for (const auto& [topic, q] : m.order) {
    std::vector<Node*> got;
    if (auto it = t.topics.find(topic); it != t.topics.end()) {
      std::map<uint64_t, const topicEntry*> byIdx;
      for (const auto& [idx, e] : it->second->entries) byIdx[idx] = e.get();
      for (const auto& [_, e] : byIdx) {
        if (e->expire != m.regs.at(e->node).expire) return fmt::format("expiry differs in {}", topic);
        got.push_back(e->node);
      }
    }
    if (got != std::vector<Node*>(q.begin(), q.end())) return fmt::format("order of {} differs", topic);
  }
  return "";
}

TEST(TopicTableModelTest, RandomRunKeepsTheInvariants) {
  uint64_t seed = std::random_device()();
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  testutil::TempDir dir;
  auto [db, err] = newNodeDB(dir.File("nodes"), NodeID());
  ASSERT_FALSE(err) << err.Message();
  ManualClock clock(AbsTime(int64_t{1000} * kSecond));
  int draws = 0;
  double drawn = 0;
  std::exponential_distribution<double> exp1(1.0);
  // Short lockouts mostly, so that new serials get through.
  auto draw = [&] {
    ++draws;
    drawn = uniform(0, 3) == 0 ? exp1(rng) : exp1(rng) / 50;
    return drawn;
  };
  Node self;
  topicTable table(db.get(), &self, clock, draw);
  testing::NodePool pool;
  std::vector<Node*> nodes;
  for (int i = 0; i < 150; ++i) nodes.push_back(pool.New());
  const std::vector<Topic> topics = {"a", "b", "c"};
  Model m;

  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    Node* n = nodes[static_cast<size_t>(uniform(0, 149))];
    int op = uniform(0, 9);
    if (op < 6) {
      // A registration near its window: rel seconds after the ticket's
      // time, with a serial around the node's last used one.
      Model::Counters& c = m.counters[n];
      uint32_t serial = c.lastUsed + static_cast<uint32_t>(uniform(0, 2));
      if (c.lastUsed > 0) serial -= uint32_t{uniform(0, 3) == 0};
      int rel = uniform(-3, 13);
      uint32_t wait = static_cast<uint32_t>(uniform(0, 120));
      AbsTime now = clock.Now();
      uint64_t nowSec = static_cast<uint64_t>(now.Nanoseconds() / kSecond);
      // "a" is asked for most, so that it reaches maxEntriesPerTopic.
      auto pick = [&] { return topics[static_cast<size_t>(std::max(0, uniform(-3, 2)))]; };
      std::vector<Topic> ts = {pick(), pick()};
      uint64_t idx = static_cast<uint64_t>(uniform(0, 1));

      m.Collect(now);
      bool want = true;
      int wantDraws = draws;
      if (serial < c.lastUsed || (serial > c.lastUsed && now < c.noRegUntil)) {
        want = false;
      } else {
        if (serial != c.lastUsed) wantDraws++;
        want = rel >= -1 && rel <= regTimeWindow + 1;
      }
      bool got = table.useTicket(n, serial, ts, idx, nowSec - wait - static_cast<uint64_t>(rel),
                                 {wait, wait});
      ASSERT_EQ(got, want) << "serial " << serial << " last " << c.lastUsed << " rel " << rel;
      ASSERT_EQ(draws, wantDraws);
      if (serial != c.lastUsed && serial >= c.lastUsed && !(now < c.noRegUntil)) {
        c.lastUsed = serial;
        c.noRegUntil = now.Add(Duration(static_cast<int64_t>(600e9 * std::min(drawn, 100.0))));
      }
      if (want) {
        const Topic& topic = ts[idx];
        auto r = m.regs.find(n);
        if (r != m.regs.end() && r->second.topic == topic) {
          r->second.expire = now.Add(fallbackRegistrationExpiry);
        } else {
          m.Register(n, topic, now);
        }
      }
    } else if (op < 8) {
      const Topic& topic = topics[static_cast<size_t>(uniform(0, 2))];
      m.Collect(clock.Now());
      std::vector<Node*> got = table.getEntries(topic);
      const auto& q = m.order[topic];
      ASSERT_EQ(std::set<Node*>(got.begin(), got.end()), std::set<Node*>(q.begin(), q.end()));
      ASSERT_EQ(got.size(), q.size());
    } else if (op < 9) {
      m.Collect(clock.Now());
      ticket t = table.getTicket(n, {topics[0], "unknown"});
      ASSERT_EQ(t.regTime[1].Sub(t.issueTime), minWaitPeriod);
      ASSERT_GE(t.regTime[0].Sub(t.issueTime), minWaitPeriod);
    } else {
      // Mostly short steps; now and then past every expiry.
      int r = uniform(0, 49);
      clock.Advance(r == 0 ? 61min : r < 5 ? 2min : Duration(uniform(0, 20) * kSecond));
    }
    ASSERT_EQ(table.lastGarbageCollection, m.lastGC);
    ASSERT_EQ(testing::TopicTableInvariants(table), "");
    ASSERT_EQ(Compare(table, m), "");
  }
}

}  // namespace
}  // namespace state::p2p::discv5
