// The ticket store of a registering discovery v5 node: the tickets it
// received for the topics it advertises, sorted into time buckets by the
// minute from which they can be used, the one ticket held from each node,
// the last request sent to each node, the topic queries in flight, and the
// radius statistics (topic_radius.h) it feeds from tickets and from the
// answers to topic queries.
//
// The network's state machine drives it:
//   - ping:             regTopicSet() gives the topics the ping carries
//   - pong:             pongToTicket (ticket.h), then addTicket with the
//                       pong's ReplyTok
//   - topic-nodes reply gotTopicNodes; true counts as a failed query
// The store does not make its radius and tickets entries, nor fill
// nodeLastReq, queriesSent, searchTopicMap or the buckets' lookupSent: that
// is the network's scheduling of registrations and searches, which also
// picks the next ticket to use (nextTicketCached) and lookup targets.
//
// Ownership: nodes are owned by the network and named here by address
// (maps keyed by Node* compare object identity); a node outlives every
// ticket, request and query that names it. Tickets are shared between the
// time buckets and nodes. Found nodes are handed to a searcher as copies.
//
// Time: "now" is read from the clock given at construction; the exponential
// draws of the keep rule come from the injected source.
//
// Thread-safety: none; the network's loop thread is the only user. The only
// effect on another thread is the non-waiting offer of found nodes on a
// searcher's channel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/chan/chan.h"
#include "common/mclock/mclock.h"
#include "common/types.h"
#include "p2p/discv5/node.h"
#include "p2p/discv5/packet.h"
#include "p2p/discv5/ticket.h"
#include "p2p/discv5/topic_radius.h"

namespace state::p2p::discv5 {

// The tickets of one advertised topic.
struct topicTickets {
  // By the time bucket of the ticket's regTime for this topic, in order of
  // addition.
  std::map<timeBucket, std::vector<ticketRef>> buckets;
  // When the next lookup for the topic is due.
  AbsTime nextLookup;
  AbsTime nextReg;
};

struct lookupInfo {
  common::Hash target;
  Topic topic;
  // The lookup only measures the topic's radius.
  bool radiusLookup = false;
};

// The last request sent to a node.
struct reqInfo {
  std::vector<uint8_t> pingHash;  // the ping's packet hash
  lookupInfo lookup;
  AbsTime time;
};

struct sentQuery {
  AbsTime sent;
  lookupInfo lookup;
};

// An active search: where found nodes are offered. The channel belongs to
// the searcher, which keeps it alive while the search is registered.
struct searchTopic {
  common::chan::Chan<Node>* foundChn = nullptr;
};

class ticketStore {
 public:
  // An empty store reading now from clock and drawing from expRand.
  // REQUIRES: clock outlives the store.
  explicit ticketStore(const common::mclock::Clock& clock = common::mclock::System(),
                       expRandFunc expRand = newExpRand());

  // The topics this node advertises (the keys of tickets), in no fixed
  // order.
  std::vector<Topic> regTopicSet() const;

  // Files r under the time bucket of its topic's regTime, counts it in the
  // ticket's refCnt and moves the topic's nextLookup on by collectFrequency,
  // first raising it to now - collectFrequency * maxCollectDebt when it
  // lags further. A topic that is not advertised gets a Warn record
  // "Adding ticket to non-existent topic" ("topic") and nothing else.
  // REQUIRES: r.t is set and r.idx indexes its topics.
  void addTicketRef(const ticketRef& r);

  // Observes t in the radius of each of its topics that has one.
  // REQUIRES: t and t->node are set.
  void adjustWithTicket(AbsTime now, const common::Hash& target, const std::shared_ptr<ticket>& t);

  // Takes a ticket received at localTime in a pong whose ReplyTok is
  // pingHash (Trace record "Adding discovery ticket": "node", "serial").
  // Only a pong that answers the last ping sent to t's node (byte-equal
  // hash) is looked at: it adjusts the radii towards that request's lookup
  // target; then a radius lookup, a node that already holds a ticket here,
  // or a ticket without the lookup's topic ends it. Otherwise the earliest
  // bucket fetched is updated and, for an advertised topic, the ticket is
  // filed when its wait is below keepTicketConst + keepTicketExp * min(draw,
  // 10); a filed ticket becomes the one held from its node and drops the
  // cached choice of the next ticket. REQUIRES: t and t->node are set.
  void addTicket(AbsTime localTime, std::span<const uint8_t> pingHash, std::shared_ptr<ticket> t);

  // The answer of from to the topic query with packet hash hash. True (a
  // failed query) when no such query was sent to from or it was sent more
  // than topicQueryTimeout ago. Otherwise the query topic's radius is
  // adjusted (inside when the answer lists a node) and, when a search for
  // the topic is active, each listed node is offered on its channel without
  // waiting, until the first offer the channel does not take; an
  // unspecified or loopback record address is replaced by from's. False
  // then. A query whose topic has no radius entry adjusts nothing. The
  // query stays in queriesSent. REQUIRES: from is set.
  bool gotTopicNodes(Node* from, const common::Hash& hash, const std::vector<rpcNode>& nodes);

  std::unordered_map<Topic, std::unique_ptr<topicRadius>> radius;
  // The topics this node advertises, with their tickets.
  std::unordered_map<Topic, std::unique_ptr<topicTickets>> tickets;
  std::vector<Topic> regQueue;
  std::unordered_set<Topic> regSet;
  // The ticket held from each node, at most one per node.
  std::unordered_map<Node*, std::shared_ptr<ticket>> nodes;
  std::unordered_map<Node*, reqInfo> nodeLastReq;
  // The earliest receive-time bucket of a ticket that got past the request
  // checks of addTicket; 0 until one did.
  timeBucket lastBucketFetched = 0;
  std::optional<ticketRef> nextTicketCached;
  std::unordered_map<Topic, searchTopic> searchTopicMap;
  AbsTime nextTopicQueryCleanup;
  // The topic queries sent to each node, by packet hash.
  std::unordered_map<Node*, std::unordered_map<common::Hash, sentQuery>> queriesSent;

 private:
  const common::mclock::Clock* clock_;
  expRandFunc expRand_;
};

}  // namespace state::p2p::discv5
