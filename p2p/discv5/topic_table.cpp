/*
 * Issues topic tickets, checks them when they return and keeps the resulting registrations under
 * two indexes: a topic owns its entries, a node only points to them. An accepted ticket leads from
 * useTicket to addEntry, which makes room with getFifoTail and leastRequested and removes through
 * deleteEntry. That call can also free the node's or topic's record, so pointers to those must be
 * fetched again after it unless something else keeps them alive. The request queue follows the
 * topics: creation pushes an item, a query moves it back, dropping the topic removes it.
 */
#include "p2p/discv5/topic_table.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "log/log.h"

namespace state::p2p::discv5 {

namespace {

constexpr int64_t kSecond = std::chrono::nanoseconds(std::chrono::seconds(1)).count();

}  // namespace

Duration waitControlLoop::nextWaitPeriod(AbsTime tm) const {
  double period = static_cast<double>(tm.Sub(lastIncoming).count());
  // With a wait of 10 minutes, a registration right after the last gives 10 * e^(12/600), about
  // 10.2 minutes; one after 612 s gives 10 * e^-1, about 3.7.
  double wp = static_cast<double>(waitPeriod.count()) *
              std::exp((static_cast<double>(wcTargetRegInterval.count()) - period) /
                       static_cast<double>(wcTimeConst.count()));
  // A burst of registrations grows the period without bound: keep it a
  // Duration. (The negated test also catches 0 * inf.)
  if (!(wp >= static_cast<double>(minWaitPeriod.count()))) return minWaitPeriod;
  // 2^63 is the first double beyond int64_t, and converting it or anything larger would be
  // undefined.
  if (wp >= 0x1p63) return Duration::max();
  return std::max(Duration(static_cast<int64_t>(wp)), minWaitPeriod);
}

bool waitControlLoop::hasMinimumWaitPeriod(AbsTime now) const {
  return nextWaitPeriod(now) == minWaitPeriod;
}

topicEntry* topicInfo::getFifoTail() {
  // Registrations are numbered from fifoTail up to fifoHead; renewals keep
  // their number, so nothing below fifoTail is ever present.
  while (fifoTail < fifoHead && !entries.contains(fifoTail)) ++fifoTail;
  auto it = entries.find(fifoTail);
  if (it == entries.end()) return nullptr;
  // The tail has now passed this entry and will not return it again, so the caller has to delete
  // it. With entries 3 and 5, the first call gives 3 and leaves the tail at 4; the next skips 4
  // and gives 5.
  ++fifoTail;
  return it->second.get();
}

topicTable::topicTable(nodeDB* db, Node* self, const common::mclock::Clock& clock,
                       expRandFunc expRand)
    : db(db), self(self), clock_(&clock), expRand_(std::move(expRand)) {}

ticket topicTable::getTicket(Node* node, const std::vector<Topic>& topicList) {
  collectGarbage();
  AbsTime tm = now();
  nodeInfo* n = getOrNewNode(node);
  n->lastIssuedTicket++;
  storeTicketCounters(node);

  ticket t;
  t.issueTime = tm;
  t.topics = topicList;
  t.serial = n->lastIssuedTicket;
  t.regTime.reserve(topicList.size());
  for (const Topic& topic : topicList) {
    auto it = topics.find(topic);
    // Looked up without creating: a ping naming unknown topics adds none to the table.
    Duration wait = it != topics.end() ? it->second->wcl.waitPeriod : minWaitPeriod;
    t.regTime.push_back(tm.Add(wait));
  }
  return t;
}

bool topicTable::useTicket(Node* node, uint32_t serialNo, const std::vector<Topic>& topicList,
                           uint64_t idx, uint64_t issueTime,
                           const std::vector<uint32_t>& waitPeriods) {
  log::Trace("Using discovery ticket", "serial", serialNo, "topics", topicList, "waits",
             waitPeriods);
  if (idx >= topicList.size() || idx >= waitPeriods.size()) return false;

  collectGarbage();
  nodeInfo* n = getOrNewNode(node);
  if (serialNo < n->lastUsedTicket) return false;
  AbsTime tm = now();
  // The lockout holds back newer serials only. The last used serial may be presented again, for a
  // renewal or for another topic of the same ticket.
  if (serialNo > n->lastUsedTicket && tm < n->noRegUntil) return false;
  if (serialNo != n->lastUsedTicket) {
    n->lastUsedTicket = serialNo;
    // The cap limits the lockout to 100 * 10 = 1000 minutes, whatever the draw.
    double e = std::min(expRand_(), 100.0);
    n->noRegUntil = tm.Add(
        Duration(static_cast<int64_t>(static_cast<double>(avgnoRegTimeout.count()) * e)));
    storeTicketCounters(node);
  }

  // Both sides come from the peer: subtract as unsigned numbers, so any
  // value wraps instead of overflowing, and read the result signed.
  uint64_t tmSeconds = static_cast<uint64_t>(tm.Nanoseconds() / kSecond);
  auto relTime = static_cast<int64_t>(tmSeconds - (issueTime + waitPeriods[idx]));
  // With issueTime 1000 and a wait of 60, seconds 1059 (-1) to 1071 (11) are accepted; 1058 and
  // 1072 are refused.
  if (relTime < -1 || relTime > regTimeWindow + 1) return false;

  const Topic& topic = topicList[idx];
  if (auto e = n->entries.find(topic); e != n->entries.end()) {
    // A renewal keeps fifoIdx, so the entry stays as near to eviction as before, and it does not
    // touch the topic's wait period.
    e->second->expire = tm.Add(fallbackRegistrationExpiry);
  } else {
    addEntry(node, topic);
  }
  return true;
}

std::vector<Node*> topicTable::getEntries(const Topic& topic) {
  collectGarbage();
  auto it = topics.find(topic);
  if (it == topics.end()) return {};
  topicInfo& te = *it->second;
  std::vector<Node*> out;
  out.reserve(te.entries.size());
  for (const auto& [_, e] : te.entries) out.push_back(e->node);
  // Incremented first, so the topic ranks behind every other one, including those created at the
  // old count. The heap is out of order until fix runs.
  te.rqItem->priority = ++requestCnt;
  requested.fix(te.rqItem->index);
  return out;
}

void topicTable::addEntry(Node* node, const Topic& topic) {
  if (auto it = nodes.find(node); it != nodes.end()) {
    // deleteEntry erases from the map walked here and may free the whole nodeInfo, so the pointers
    // are copied out first.
    std::vector<topicEntry*> held;
    for (const auto& [_, e] : it->second->entries) held.push_back(e);
    for (topicEntry* e : held) deleteEntry(e);
  }
  // Fetched only after the deletions, which may have dropped the old record. The evictions below
  // cannot free it: this node holds nothing now, so they hit entries of other nodes.
  nodeInfo* n = getOrNewNode(node);
  AbsTime tm = now();
  topicInfo* te = getOrNewTopic(topic);
  if (te->entries.size() >= maxEntriesPerTopic) {
    if (topicEntry* oldest = te->getFifoTail()) deleteEntry(oldest);
  }
  // An eviction for the topic's own limit has already lowered globalEntries, so a full table
  // usually loses one entry here, not two.
  if (globalEntries >= maxEntries) {
    if (topicEntry* oldest = leastRequested()) deleteEntry(oldest);
  }
  // The global eviction may have taken the topic's only registration and
  // with it the topic (its wait period back at the minimum): register under
  // the topic as it is now, never under a freed one.
  te = getOrNewTopic(topic);

  auto e = std::make_unique<topicEntry>();
  e->topic = topic;
  e->fifoIdx = te->fifoHead++;
  e->node = node;
  e->expire = tm.Add(fallbackRegistrationExpiry);
  n->entries[topic] = e.get();
  // std::move is only a cast, so e still holds the entry when its fifoIdx is read; ownership
  // passes in the assignment itself.
  te->entries[e->fifoIdx] = std::move(e);
  globalEntries++;

  // Must come before lastIncoming is overwritten, since the interval is measured from it. A new
  // topic has a wait period of 0, which comes out as minWaitPeriod.
  te->wcl.waitPeriod = te->wcl.nextWaitPeriod(tm);
  te->wcl.lastIncoming = tm;
}

void topicTable::deleteEntry(topicEntry* e) {
  // e is freed with its topic's map slot: keep what is needed after.
  Node* node = e->node;
  Topic topic = e->topic;
  uint64_t fifoIdx = e->fifoIdx;
  if (auto it = nodes.find(node); it != nodes.end()) {
    it->second->entries.erase(topic);
    if (it->second->entries.empty()) checkDeleteNode(node);
  }
  if (auto it = topics.find(topic); it != topics.end()) {
    it->second->entries.erase(fifoIdx);
    if (it->second->entries.empty()) checkDeleteTopic(topic);
  }
  globalEntries--;
}

topicEntry* topicTable::leastRequested() {
  while (requested.Len() > 0 && !topics.contains(requested.front()->topic)) requested.popMin();
  if (requested.Len() == 0) return nullptr;
  topicInfo* least = topics.at(requested.front()->topic).get();
  if (least->entries.empty()) {
    // Kept only for its wait period: the least requested topic that holds
    // a registration gives one up instead (ties: the earlier position).
    least = nullptr;
    uint64_t priority = 0;
    // Heap order is not sorted order beyond the front, so the whole queue has to be walked.
    for (const auto& item : requested.items()) {
      auto it = topics.find(item->topic);
      if (it == topics.end() || it->second->entries.empty()) continue;
      if (least == nullptr || item->priority < priority) {
        least = it->second.get();
        priority = item->priority;
      }
    }
    if (least == nullptr) return nullptr;
  }
  // This moves the topic's fifoTail, so the call is no mere query: the entry returned is meant to
  // be deleted.
  return least->getFifoTail();
}

topicInfo* topicTable::getOrNewTopic(const Topic& topic) {
  auto [it, made] = topics.try_emplace(topic);
  if (made) {
    auto te = std::make_unique<topicInfo>();
    te->rqItem = std::make_shared<topicRequestQueueItem>();
    te->rqItem->topic = topic;
    // A new topic starts level with the latest request, so it is not first in line for eviction.
    te->rqItem->priority = requestCnt;
    requested.push(te->rqItem);
    it->second = std::move(te);
  }
  return it->second.get();
}

void topicTable::checkDeleteTopic(const Topic& topic) {
  auto it = topics.find(topic);
  if (it == topics.end()) return;
  topicInfo& te = *it->second;
  // The wait shrinks as time passes without registrations: a stored wait of 2 minutes reaches the
  // 1 minute minimum after 12 + 600 * ln 2, about 428 s.
  if (!te.entries.empty() || !te.wcl.hasMinimumWaitPeriod(now())) return;
  // te refers into the map slot, so its queue index must be used before the erase frees it.
  requested.remove(te.rqItem->index);
  topics.erase(it);
}

nodeInfo* topicTable::getOrNewNode(Node* node) {
  auto [it, made] = nodes.try_emplace(node);
  if (made) {
    auto n = std::make_unique<nodeInfo>();
    if (db != nullptr) {
      std::tie(n->lastIssuedTicket, n->lastUsedTicket) = db->fetchTopicRegTickets(node->ID);
    }
    it->second = std::move(n);
  }
  return it->second.get();
}

void topicTable::checkDeleteNode(Node* node) {
  auto it = nodes.find(node);
  // The lockout is kept only in this record; dropping it early would let the node start a new
  // serial at once.
  if (it != nodes.end() && it->second->entries.empty() && it->second->noRegUntil < now()) {
    nodes.erase(it);
  }
}

void topicTable::storeTicketCounters(Node* node) {
  nodeInfo* n = getOrNewNode(node);
  // Without the store the counters live on in memory: nothing to report.
  if (db != nullptr) (void)db->updateTopicRegTickets(node->ID, n->lastIssuedTicket, n->lastUsedTicket);
}

void topicTable::collectGarbage() {
  AbsTime tm = now();
  if (tm.Sub(lastGarbageCollection) < gcInterval) return;
  lastGarbageCollection = tm;

  // Deleting drops map slots: walk copies of the keys.
  std::vector<Node*> nodeList;
  nodeList.reserve(nodes.size());
  for (const auto& [node, _] : nodes) nodeList.push_back(node);
  std::vector<topicEntry*> expired;
  for (Node* node : nodeList) {
    auto it = nodes.find(node);
    if (it == nodes.end()) continue;
    expired.clear();
    for (const auto& [_, e] : it->second->entries) {
      if (e->expire <= tm) expired.push_back(e);
    }
    for (topicEntry* e : expired) deleteEntry(e);
    // Needed for nodes that had no registration to delete, such as those that only asked for a
    // ticket.
    checkDeleteNode(node);
  }

  std::vector<Topic> topicList;
  topicList.reserve(topics.size());
  for (const auto& [topic, _] : topics) topicList.push_back(topic);
  // Drops topics that outlived their last entry because of a high wait period, once that has
  // decayed.
  for (const Topic& topic : topicList) checkDeleteTopic(topic);
}

}  // namespace state::p2p::discv5
