/*
 * Matches incoming pongs and topic query answers to the requests recorded for their sender, and
 * updates radius statistics and ticket buckets from them. The lookupInfo stored with a request
 * tells which topic and target an answer belongs to, so nodeLastReq and queriesSent must be filled
 * before the answer arrives. addTicket adjusts the radii first and then files through
 * addTicketRef, whose refCnt increment tells it that the ticket was taken.
 */
#include "p2p/discv5/ticket_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/ip/ip.h"
#include "log/log.h"

namespace state::p2p::discv5 {

ticketStore::ticketStore(const common::mclock::Clock& clock, expRandFunc expRand)
    : clock_(&clock), expRand_(std::move(expRand)) {}

std::vector<Topic> ticketStore::regTopicSet() const {
  std::vector<Topic> topics;
  topics.reserve(tickets.size());
  for (const auto& [topic, _] : tickets) topics.push_back(topic);
  return topics;
}

void ticketStore::addTicketRef(const ticketRef& r) {
  size_t idx = static_cast<size_t>(r.idx);
  const Topic& topic = r.t->topics[idx];
  auto it = tickets.find(topic);
  if (it == tickets.end()) {
    log::Warn("Adding ticket to non-existent topic", "topic", topic);
    return;
  }
  topicTickets& tt = *it->second;
  tt.buckets[timeBucketOf(r.t->regTime[idx])].push_back(r);
  r.t->refCnt++;

  AbsTime now = clock_->Now();
  AbsTime oldest = now.Add(-collectFrequency * maxCollectDebt);
  // Raising comes before the step, so after a call nextLookup lags now by at most maxCollectDebt -
  // 1 steps of collectFrequency.
  if (tt.nextLookup < oldest) tt.nextLookup = oldest;
  tt.nextLookup = tt.nextLookup.Add(collectFrequency);
}

void ticketStore::adjustWithTicket(AbsTime now, const common::Hash& target,
                                   const std::shared_ptr<ticket>& t) {
  for (size_t i = 0; i < t->topics.size(); ++i) {
    auto it = radius.find(t->topics[i]);
    if (it != radius.end()) {
      it->second->adjustWithTicket(now, target, ticketRef{t, static_cast<int>(i)});
    }
  }
}

void ticketStore::addTicket(AbsTime localTime, std::span<const uint8_t> pingHash,
                            std::shared_ptr<ticket> t) {
  log::Trace("Adding discovery ticket", "node", t->node->ID, "serial", t->serial);

  auto req = nodeLastReq.find(t->node);
  if (req == nodeLastReq.end()) return;
  const reqInfo& last = req->second;
  // The sizes are compared first because this form of std::equal reads as many bytes of
  // last.pingHash as pingHash has.
  if (last.pingHash.size() != pingHash.size() ||
      !std::equal(pingHash.begin(), pingHash.end(), last.pingHash.begin())) {
    return;
  }
  adjustWithTicket(localTime, last.lookup.target, t);
  if (last.lookup.radiusLookup || nodes.contains(t->node)) return;

  const Topic& topic = last.lookup.topic;
  int idx = t->findIdx(topic);
  if (idx == -1) return;

  timeBucket bucket = timeBucketOf(localTime);
  // 0 stands for no bucket yet and is replaced by any bucket; otherwise only an earlier one wins,
  // so 11 becomes 10 while 9 stays.
  if (lastBucketFetched == 0 || lastBucketFetched > bucket) lastBucketFetched = bucket;

  if (tickets.contains(topic)) {
    Duration wait = t->regTime[static_cast<size_t>(idx)].Sub(localTime);
    // An exponential draw has no upper bound; the cap keeps one extreme draw from admitting a
    // ticket with an arbitrarily long wait.
    double rnd = std::min(expRand_(), 10.0);
    if (static_cast<double>(wait.count()) <
        static_cast<double>(keepTicketConst.count()) + static_cast<double>(keepTicketExp.count()) * rnd) {
      addTicketRef(ticketRef{t, idx});
    }
  }
  if (t->refCnt > 0) {
    nextTicketCached.reset();
    Node* node = t->node;
    nodes[node] = std::move(t);
  }
}

bool ticketStore::gotTopicNodes(Node* from, const common::Hash& hash,
                                const std::vector<rpcNode>& found) {
  AbsTime now = clock_->Now();
  auto sent = queriesSent.find(from);
  if (sent == queriesSent.end()) return true;
  auto q = sent->second.find(hash);
  if (q == sent->second.end() || q->second.sent.Add(topicQueryTimeout) < now) return true;
  const lookupInfo& lookup = q->second.lookup;

  auto r = radius.find(lookup.topic);
  if (r != radius.end()) r->second->adjust(now, lookup.target, from->sha, found.empty() ? 0.0 : 1.0);

  auto search = searchTopicMap.find(lookup.topic);
  if (search == searchTopicMap.end() || search->second.foundChn == nullptr) return false;
  common::chan::Chan<Node>* chn = search->second.foundChn;
  for (const rpcNode& rn : found) {
    std::span<const uint8_t> ip = rn.IP;
    // Such an address has no meaning outside the sender's own host, so the sender's address stands
    // in; ID and ports still come from the record.
    if (common::ip::IsUnspecified(ip) || common::ip::IsLoopback(ip)) ip = from->IP;
    if (chn->TrySend(NewNode(rn.ID, ip, rn.UDP, rn.TCP)) != common::chan::Status::kOk) break;
  }
  return false;
}

}  // namespace state::p2p::discv5
