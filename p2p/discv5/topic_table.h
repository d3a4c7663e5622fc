// The topic table: the registrar side of discovery v5 topic advertisement.
// It issues tickets to nodes that ping with topics, accepts their
// registrations when they come back with a ticket in its window, keeps the
// registered nodes per topic (at most maxEntriesPerTopic per topic,
// maxEntries in all), answers topic queries with them, and paces each topic
// with a wait period that adapts to the rate of its registrations.
//
// The network's state machine drives it:
//   - ping            getTicket; ticketToPong (ticket.h) writes the pong
//   - topicRegister   useTicket with the fields of the returned pong, after
//                     the network checked that the pong is its own and that
//                     the index is within the topics
//   - topicQuery      getEntries
// Each of the three first collects garbage (at most once per gcInterval):
// registrations whose expire has come go, then nodes and topics with
// nothing left to keep.
//
// Invariants after every public operation:
//   - a node holds at most one registration in the whole table;
//   - globalEntries is the number of registrations;
//   - every registration is in its topic's entries under its fifoIdx and in
//     its node's entries under its topic;
//   - every topic of topics has exactly one item in requested, and that
//     item's index is its heap position.
// A nodeInfo lives while it has registrations or its noRegUntil lies ahead;
// a topic while it has registrations or its wait period is above
// minWaitPeriod.
//
// Evictions: registering beyond maxEntriesPerTopic drops the topic's oldest
// registration; beyond maxEntries the oldest registration of the least
// requested topic (the queue's front). When that topic holds none (it stays
// while its wait period is high), the least requested topic that holds one
// gives it up (lowest priority, then lowest queue position); the empty
// topics keep their place in the queue.
//
// Ticket serials: each node's last issued and last used serial are kept in
// db (the node database) when there is one, so they continue after the
// nodeInfo was dropped and across restarts; database errors are ignored and
// the counters then live in memory only. Without a database a dropped
// nodeInfo starts again at 0.
//
// Ownership: nodes are owned by the network and named by address (maps keyed
// by Node* compare object identity); a node outlives its registrations and
// counters here. Topics own their registrations.
//
// Time: "now" is read from the clock given at construction; the random
// lockout after a new serial draws from the injected source.
//
// Thread-safety: none; the network's loop thread is the only caller. The
// database calls run their own store transactions.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/mclock/mclock.h"
#include "p2p/discv5/database.h"
#include "p2p/discv5/node.h"
#include "p2p/discv5/ticket.h"
#include "p2p/discv5/topic_queue.h"

namespace state::p2p::discv5 {

inline constexpr uint64_t maxEntries = 10000;
inline constexpr uint64_t maxEntriesPerTopic = 50;
// Life of a registration from its last accepted use.
inline constexpr Duration fallbackRegistrationExpiry = std::chrono::hours(1);
inline constexpr Duration gcInterval = std::chrono::minutes(1);
// The least wait period of a topic, and the wait of a topic the table does
// not know.
inline constexpr Duration minWaitPeriod = std::chrono::minutes(1);
// Width in seconds of the registration window; a ticket is accepted from 1
// second before its registration time to 1 second after the window's end.
inline constexpr int64_t regTimeWindow = 10;
// Mean of the random time after a new serial before the node may start
// another one.
inline constexpr Duration avgnoRegTimeout = std::chrono::minutes(10);
// The registration interval that leaves a wait period unchanged, and the
// time constant of the adaptation.
// (Divided as nanoseconds: ten whole minutes / 50 would be 0 minutes.)
inline constexpr Duration wcTargetRegInterval = Duration(std::chrono::minutes(10)) / maxEntriesPerTopic;
static_assert(wcTargetRegInterval == std::chrono::seconds(12));
inline constexpr Duration wcTimeConst = std::chrono::minutes(10);

// One registration.
struct topicEntry {
  Topic topic;
  // Its number within its topic, in arrival order.
  uint64_t fifoIdx = 0;
  Node* node = nullptr;
  AbsTime expire;
};

// The pacing of one topic.
struct waitControlLoop {
  AbsTime lastIncoming;  // the last registration
  Duration waitPeriod{0};  // what tickets hand out

  // waitPeriod * e^((wcTargetRegInterval - (tm - lastIncoming)) /
  // wcTimeConst), truncated to nanoseconds, at least minWaitPeriod: an
  // interval under 12 s lengthens the wait, a longer one shortens it. A
  // result beyond the largest Duration is that Duration.
  Duration nextWaitPeriod(AbsTime tm) const;
  // nextWaitPeriod(now) is exactly minWaitPeriod.
  bool hasMinimumWaitPeriod(AbsTime now) const;
};

struct topicInfo {
  // The topic's registrations by fifoIdx; the topic owns them.
  std::unordered_map<uint64_t, std::unique_ptr<topicEntry>> entries;
  // The number of the next registration, and the lowest that may still be
  // present.
  uint64_t fifoHead = 0;
  uint64_t fifoTail = 0;
  std::shared_ptr<topicRequestQueueItem> rqItem;
  waitControlLoop wcl;

  // The oldest registration; fifoTail moves past it. REQUIRES: entries is
  // not empty.
  topicEntry* getFifoTail();
};

struct nodeInfo {
  // The node's registrations by topic (at most one, see the invariants).
  std::unordered_map<Topic, topicEntry*> entries;
  uint32_t lastIssuedTicket = 0;
  uint32_t lastUsedTicket = 0;
  // Before this time the node may not start using a new serial.
  AbsTime noRegUntil;
};

class topicTable {
 public:
  // An empty table. db (may be null) keeps the ticket counters; self is
  // the local node, which the table only holds. REQUIRES: db and clock
  // outlive the table.
  topicTable(nodeDB* db, Node* self, const common::mclock::Clock& clock = common::mclock::System(),
             expRandFunc expRand = newExpRand());

  // A ticket for node's ping: the node's next serial (stored at once),
  // issueTime now and, per topic, regTime now + the topic's wait period
  // (minWaitPeriod for a topic the table does not know).
  ticket getTicket(Node* node, const std::vector<Topic>& topics);

  // A registration of node for topics[idx] with the ticket fields of the
  // pong it returned (serialNo, issueTime in seconds, waitPeriods in
  // seconds); whether it was accepted. Trace record "Using discovery
  // ticket" ("serial", "topics", "waits"). Refused: an idx outside topics
  // or waitPeriods (nothing changes); a serial below the node's last used
  // one; a newer serial before noRegUntil. A new serial becomes the last
  // used one, locks out the next for avgnoRegTimeout * min(draw, 100) and is
  // stored; that stays when the time check then refuses. Accepted from 1
  // second before issueTime + waitPeriods[idx] to regTimeWindow + 1 seconds
  // after it (in whole seconds of now): an existing registration for the
  // topic is renewed (expire only), else the node registers (addEntry).
  // No input can overflow: the difference wraps as 64-bit numbers do.
  bool useTicket(Node* node, uint32_t serialNo, const std::vector<Topic>& topics, uint64_t idx,
                 uint64_t issueTime, const std::vector<uint32_t>& waitPeriods);

  // The nodes registered for topic, in no fixed order; an unknown topic
  // gives none and leaves requestCnt alone, a known one becomes the most
  // recently requested.
  std::vector<Node*> getEntries(const Topic& topic);

  // ---- Internal operations, for the network and tests ----

  // Registers node for topic: drops every registration the node holds,
  // evicts to keep both limits, numbers the entry with the topic's
  // fifoHead, and moves the topic's wait period on.
  void addEntry(Node* node, const Topic& topic);
  // Removes e from its node and its topic, dropping either when it is left
  // with nothing to keep. e is freed.
  void deleteEntry(topicEntry* e);
  // The oldest registration of the least requested topic that has one
  // (see Evictions above), with stale queue items dropped from the front;
  // null when no topic has one.
  topicEntry* leastRequested();
  topicInfo* getOrNewTopic(const Topic& topic);
  // Drops topic when it exists, has no registrations and its wait period
  // is at the minimum, with its queue item.
  void checkDeleteTopic(const Topic& topic);
  // The node's info; a new one loads its counters from db.
  nodeInfo* getOrNewNode(Node* node);
  // Drops the node's info when it has no registrations and noRegUntil is
  // before now.
  void checkDeleteNode(Node* node);
  void storeTicketCounters(Node* node);
  void collectGarbage();

  // The current reading of the table's clock.
  AbsTime now() const { return clock_->Now(); }

  nodeDB* db;
  Node* self;
  std::unordered_map<Node*, std::unique_ptr<nodeInfo>> nodes;
  std::unordered_map<Topic, std::unique_ptr<topicInfo>> topics;
  uint64_t globalEntries = 0;
  topicRequestQueue requested;
  // Topic queries answered for known topics.
  uint64_t requestCnt = 0;
  AbsTime lastGarbageCollection;

 private:
  const common::mclock::Clock* clock_;
  expRandFunc expRand_;
};

}  // namespace state::p2p::discv5
