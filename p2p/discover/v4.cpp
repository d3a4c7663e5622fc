/*
 * Sets the discovery v4 start-up values, finding the neighbours limit by measuring worst-case
 * records against the datagram bound.
 */
#include "p2p/discover/v4.h"

#include <limits>

#include "p2p/discv5/packet.h"

namespace state::p2p::discover {

void Init() {
  headSpace.assign(headSize, 0);
  const rpcNode largest{common::ip::IP(16, 0), 65535, 65535, encPubkey{}};
  neighborsV4 nb;
  // RLP drops leading zero bytes from integers, so the maximum takes the most room: nine bytes.
  nb.Expiration = std::numeric_limits<uint64_t>::max();
  maxNeighbors =
      discv5::maxNodesInPacket(headSize, maxPacketSize, nb, &neighborsV4::Nodes, largest);
}

}  // namespace state::p2p::discover
