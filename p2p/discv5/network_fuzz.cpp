// Feeds datagrams from outside into a running network on the in-memory
// wire: the bytes as they came, and the bytes signed by a peer as a packet
// type and record. Handlers may refuse them, but the loop must live on and
// answer a table operation after each.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "p2p/discv5/network_testing.h"

namespace {

using namespace state;
using namespace state::p2p::discv5;

testing::MemNet* net;
testing::Peer* peer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  net = new testing::MemNet();
  peer = new testing::Peer(net->wire, 1, UDPAddr{common::ip::IP{10, 0, 0, 2}, 30302});
  // The peer is known, so every packet type reaches a handler.
  net->OnLoop([] {
    net->net->transition(net->net->internSender(peer->id, peer->addr), known);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  net->wire.deliver(peer->addr, testing::kNetAddr, in);
  if (size > 0) {
    std::vector<uint8_t> d = testing::Datagram(peer->key, static_cast<uint8_t>(data[0] % 8 + 1),
                                               in.subspan(1));
    net->wire.deliver(peer->addr, testing::kNetAddr, d);
    // And straight into the loop, so this input is handled before the check.
    ingressPacket pkt;
    if (!decodePacket(d, &pkt)) {
      pkt.remoteAddr = peer->addr;
      if (!net->OnLoop([&] { net->net->handlePacket(pkt); })) abort();
    }
  }
  std::vector<Node> buf(4);
  (void)net->net->ReadRandomNodes(buf);
  if (!net->OnLoop([] {})) abort();
  peer->Received();
  return 0;
}
