/*
 * Fills the package's start-up values in one pass: database field names, traffic meters, the two
 * node-list limits, the blank header and the node states. Both limits are measured with the same
 * largest record.
 */
#include "p2p/discv5/discv5.h"

#include <limits>

#include "metrics/meter.h"
#include "p2p/discv5/database.h"
#include "p2p/discv5/network.h"
#include "p2p/discv5/packet.h"

namespace state::p2p::discv5 {

void Init() {
  // A string_view has no operator+ with a literal, hence the std::string; the result is
  // ":discover:lastping".
  nodeDBDiscoverPing = std::string(nodeDBDiscoverRoot) + ":lastping";
  nodeDBDiscoverPong = std::string(nodeDBDiscoverRoot) + ":lastpong";
  nodeDBDiscoverFindFails = std::string(nodeDBDiscoverRoot) + ":findfail";

  ingressTrafficMeter = metrics::NewRegisteredMeter("discv5/InboundTraffic");
  egressTrafficMeter = metrics::NewRegisteredMeter("discv5/OutboundTraffic");

  // The largest node record: a 16-byte address, the largest ports.
  const rpcNode largest{common::ip::IP(16, 0), 65535, 65535, NodeID()};
  neighbors nb;
  // The largest value has the longest RLP integer encoding, so a real expiration cannot push a
  // full packet over the bound.
  nb.Expiration = std::numeric_limits<uint64_t>::max();
  maxNeighbors = maxNodesInPacket(headSize, maxPacketSize, nb, &neighbors::Nodes, largest);
  maxTopicNodes =
      maxNodesInPacket(headSize, maxPacketSize, topicNodes{}, &topicNodes::Nodes, largest);

  headSpace.assign(headSize, 0);

  initNodeStates();
}

}  // namespace state::p2p::discv5
