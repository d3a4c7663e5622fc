// Radius statistics of a discovery v5 topic: how far from a topic's place in
// the node hash space nodes still accept registrations for it, observed from
// the waits of received tickets and from answers to topic queries.
//
// A node's place is the first 8 bytes of its sha, big-endian; the topic's is
// topicHashPrefix. Observations land in buckets of logarithmic distance,
// radiusBucketsPerBit per bit: bucket 0 is the farthest from the topic, 511
// the nearest. Each bucket keeps three weights (outside, inside, lookups that
// got no adjusting answer) that decay with time constant radiusTC, grow by
// one per observation and by one trNoAdjust per radius lookup left
// unanswered for respTimeout.
//
// Only the buckets that exist in buckets are written; the network makes them
// and fills lookupSent when it sends a radius lookup. radius, minRadius,
// converged, radiusLookupCnt and value belong to its estimator.
//
// Thread-safety: none; the network's loop thread is the only user.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "p2p/discv5/ticket.h"

namespace state::p2p::discv5 {

// What one observation says of a bucket; indexes topicRadiusBucket::weights.
enum topicRadiusEvent : int {
  trOutside = 0,
  trInside = 1,
  trNoAdjust = 2,
  trCount = 3,
};

struct topicRadiusBucket {
  std::array<double, trCount> weights{};
  // When the weights were last decayed.
  AbsTime lastTime;
  double value = 0;
  // Radius lookups sent into this bucket and not yet answered, by target.
  std::unordered_map<common::Hash, AbsTime> lookupSent;

  // Decays the weights by e^(-(now - lastTime) / radiusTC) once per distinct
  // now (a second call with the same now does nothing), then moves every
  // lookup sent more than respTimeout before now into trNoAdjust.
  void update(AbsTime now);
  // update(now), then adds one observation: inside <= 0 to trOutside,
  // inside >= 1 to trInside, anything between split as inside to trInside
  // and 1 - inside to trOutside.
  void adjust(AbsTime now, double inside);
};

struct topicRadius {
  Topic topic;
  // The topic's place in the 64-bit prefix space of node hashes.
  uint64_t topicHashPrefix = 0;
  uint64_t radius = 0;
  uint64_t minRadius = 0;
  std::vector<topicRadiusBucket> buckets;
  bool converged = false;
  int radiusLookupCnt = 0;

  // The bucket of a node hash: (64 - log2(p XOR topicHashPrefix)) * 8,
  // truncated, in 0..511, where p is the hash's first 8 bytes and the
  // logarithm (taken of the XOR converted to double) counts as 0 for equal
  // prefixes. 511 for the topic's own prefix, 8 when only the top bit
  // differs.
  int getBucketIdx(const common::Hash& addrHash) const;
  // Observes a ticket's wait for topic r.idx from r's node:
  // inside = wait / targetWaitTime - 0.5, limited to 0..1 (5 minutes or
  // less is outside, 15 minutes or more inside). REQUIRES: r.t and its node
  // are set, r.idx indexes its regTime.
  void adjustWithTicket(AbsTime now, const common::Hash& target, const ticketRef& r);
  // Adds the observation to the bucket of addrHash and forgets the lookup
  // of target there; nothing when that bucket does not exist.
  void adjust(AbsTime now, const common::Hash& target, const common::Hash& addrHash, double inside);
};

}  // namespace state::p2p::discv5
