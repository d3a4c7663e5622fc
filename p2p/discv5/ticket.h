// Discovery v5 topic registration tickets: what a node hands out in a pong
// when it is pinged with a list of topics, and what the pinging node keeps to
// register itself later.
//
// A ticket names the topics of the ping in the ping's order and, per topic,
// the local time from which a registration for it is accepted. On the wire
// it travels inside the pong (packet.h):
//
//   Expiration    the ticket's issue time on the issuer's monotonic clock,
//                 whole seconds, truncated
//   TopicHash     topicHash(topics)
//   TicketSerial  the issuer's serial for the pinging node
//   WaitPeriods   per topic, regTime - issueTime in whole seconds, truncated
//
// The registering side turns a received pong back into a ticket on its own
// clock (pongToTicket) and keeps the whole datagram, which it returns to the
// issuer to register (a topicRegister packet).
//
// Times are common::mclock::AbsTime readings of an injected clock; the
// random parts of the protocol draw from an injected expRandFunc, so tests
// fix both.
//
// Thread-safety: tickets are plain records, touched only by the network's
// loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/mclock/mclock.h"
#include "p2p/discv5/node.h"
#include "p2p/discv5/packet.h"

namespace state::p2p::discv5 {

using common::mclock::AbsTime;
using common::mclock::Duration;

// Width of a time bucket of the ticket store.
inline constexpr Duration ticketTimeBucketLen = std::chrono::minutes(1);
// Step of a topic's next-lookup time per added ticket, and how many steps
// that time may lag behind now.
inline constexpr Duration collectFrequency = std::chrono::seconds(30);
inline constexpr int maxCollectDebt = 10;
// Pacing of registrations; kept for the scheduler of the network.
inline constexpr Duration registerFrequency = std::chrono::minutes(1);
inline constexpr int maxRegisterDebt = 5;
// A ticket is stored when its wait is below keepTicketConst + keepTicketExp
// times an exponential draw capped at 10.
inline constexpr Duration keepTicketConst = std::chrono::minutes(10);
inline constexpr Duration keepTicketExp = std::chrono::minutes(5);
// The wait that counts as halfway inside a topic's radius.
inline constexpr Duration targetWaitTime = std::chrono::minutes(10);
// How long an answer to a topic query is accepted, and when a query is sent
// again.
inline constexpr Duration topicQueryTimeout = std::chrono::seconds(5);
inline constexpr Duration topicQueryResend = std::chrono::minutes(1);
// Time constant of the decay of radius weights.
inline constexpr Duration radiusTC = std::chrono::minutes(20);
inline constexpr int radiusBucketsPerBit = 8;
// The radius estimate's parameters, for the estimator of the network.
inline constexpr int minSlope = 1;
inline constexpr int minPeakSize = 40;
inline constexpr int maxNoAdjust = 20;
inline constexpr int lookupWidth = 8;
inline constexpr int minRightSum = 20;
inline constexpr int searchForceQuery = 4;
// How long a reply is awaited: a radius lookup unanswered for this long
// counts as a lookup without adjustment; the network waits as long for a
// pong or a neighbours reply.
inline constexpr Duration respTimeout = std::chrono::milliseconds(500);

// An exponentially distributed number with rate 1 (mean 1) per call.
using expRandFunc = std::function<double()>;

// std::exponential_distribution over a std::mt19937_64 seeded with seed.
expRandFunc newExpRand(uint64_t seed);
// The same, seeded from std::random_device.
expRandFunc newExpRand();

// A time in whole minutes: an AbsTime divided by ticketTimeBucketLen,
// truncated towards zero.
using timeBucket = int64_t;

inline timeBucket timeBucketOf(AbsTime t) { return t.Nanoseconds() / ticketTimeBucketLen.count(); }

struct ticket {
  // The topics of the ping the ticket answers, in the ping's order.
  std::vector<Topic> topics;
  // Per topic: the local time from which registering for it is allowed.
  std::vector<AbsTime> regTime;
  // The issuer's serial for the pinging node.
  uint32_t serial = 0;
  // When the ticket was issued (issuer) or received (registering side).
  AbsTime issueTime;
  // The issuer (registering side only); owned by the network, which keeps
  // it alive as long as any ticket names it.
  Node* node = nullptr;
  // How many ticketRefs the ticket store's time buckets hold for this
  // ticket.
  int refCnt = 0;
  // The whole pong datagram that carried the ticket: registering needs it.
  std::vector<uint8_t> pong;

  // The position of the first topic equal to topic; -1 when there is none.
  int findIdx(const Topic& topic) const;
};

// Ticket t used for its topic number idx.
struct ticketRef {
  std::shared_ptr<ticket> t;
  int idx = 0;
};

inline constexpr FixedError errBadTopicHash{"bad topic hash"};

// The ticket of a received pong, on the receiver's clock: issueTime =
// localTime, regTime[i] = localTime + WaitPeriods[i] seconds, the given
// topics and node, pong = the datagram; serial and refCnt stay 0 (the
// issuer's serial stays in the datagram). Errors, in this order:
// "bad wait period list: got <received> values, want <topics>" when the
// pong does not hold one wait per topic; errBadTopicHash when its TopicHash
// is not topicHash(topics). REQUIRES: pkt holds a pong.
std::pair<std::shared_ptr<ticket>, Error> pongToTicket(AbsTime localTime, std::vector<Topic> topics,
                                                       Node* node, const ingressPacket& pkt);

// Fills the ticket fields of a pong being built (see the file comment).
// Times before the clock's origin and waits beyond 2^32 seconds wrap, as
// the unsigned fields do.
void ticketToPong(const ticket& t, pong* p);

}  // namespace state::p2p::discv5
