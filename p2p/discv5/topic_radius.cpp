/*
 * Keeps aging statistics of registration waits by distance from a topic. adjustWithTicket turns a
 * wait into a fraction, adjust picks the bucket from the node's hash, and the bucket ages its
 * weights before adding the observation, so that new evidence enters undecayed.
 */
#include "p2p/discv5/topic_radius.h"

#include <algorithm>
#include <cmath>

namespace state::p2p::discv5 {

void topicRadiusBucket::update(AbsTime now) {
  if (now == lastTime) return;
  double decay = std::exp(-static_cast<double>(now.Sub(lastTime).count()) /
                          static_cast<double>(radiusTC.count()));
  for (double& w : weights) w *= decay;
  lastTime = now;
  for (auto it = lookupSent.begin(); it != lookupSent.end();) {
    if (now.Sub(it->second) > respTimeout) {
      weights[trNoAdjust] += 1;
      it = lookupSent.erase(it);
    } else {
      ++it;
    }
  }
}

void topicRadiusBucket::adjust(AbsTime now, double inside) {
  update(now);
  if (inside <= 0) {
    weights[trOutside] += 1;
  } else if (inside >= 1) {
    weights[trInside] += 1;
  } else {
    weights[trInside] += inside;
    weights[trOutside] += 1 - inside;
  }
}

int topicRadius::getBucketIdx(const common::Hash& addrHash) const {
  uint64_t prefix = detail::Word(addrHash, 0);
  double log2 = 0;
  if (prefix != topicHashPrefix) log2 = std::log2(static_cast<double>(prefix ^ topicHashPrefix));
  // An XOR of 0 or 1 gives 64 * 8 = 512, one past the last bucket, hence the clamp.
  auto b = static_cast<int>((64 - log2) * radiusBucketsPerBit);
  return std::clamp(b, 0, 64 * radiusBucketsPerBit - 1);
}

void topicRadius::adjustWithTicket(AbsTime now, const common::Hash& target, const ticketRef& r) {
  const ticket& t = *r.t;
  Duration wait = t.regTime[static_cast<size_t>(r.idx)].Sub(t.issueTime);
  double inside = static_cast<double>(wait.count()) / static_cast<double>(targetWaitTime.count()) - 0.5;
  inside = std::clamp(inside, 0.0, 1.0);
  adjust(now, target, t.node->sha, inside);
}

void topicRadius::adjust(AbsTime now, const common::Hash& target, const common::Hash& addrHash,
                         double inside) {
  size_t b = static_cast<size_t>(getBucketIdx(addrHash));
  if (b >= buckets.size()) return;
  buckets[b].adjust(now, inside);
  // When update has just expired this lookup, it also counted under trNoAdjust, and the erase
  // finds nothing.
  buckets[b].lookupSent.erase(target);
}

}  // namespace state::p2p::discv5
