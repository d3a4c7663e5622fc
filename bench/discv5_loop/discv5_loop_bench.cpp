// Signed pings answered through the network's loop on the in-memory wire
// (the reader decodes and recovers the signer, the loop answers with a
// signed pong), against the bare work per datagram: one decodePacket and
// one encodePacket in a plain loop. Items are datagrams answered.
#include <benchmark/benchmark.h>

#include "p2p/discv5/network_testing.h"

namespace {

using namespace state;
using namespace state::p2p::discv5;

std::vector<uint8_t> PingDatagram(const testing::Peer& p, uint64_t wall) {
  return p.Encode(ping{Version, rpcEndpoint{p.addr.IP, p.addr.Port, p.addr.Port},
                       makeEndpoint(testing::kNetAddr, 0), wall + 3600, {}, {}});
}

void BM_PingLoop(benchmark::State& state) {
  const auto batch = static_cast<int>(state.range(0));
  testing::MemNet m(std::nullopt, &common::mclock::System());
  testing::Peer p(m.wire, 1, UDPAddr{common::ip::IP{10, 0, 0, 2}, 30302});
  const std::vector<uint8_t> d = PingDatagram(p, m.wallNow);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) p.wire.deliver(p.addr, testing::kNetAddr, d);
    for (int got = 0; got < batch;) {
      std::optional<memNetwork::datagram> r = p.inbox.Recv();
      if (r && r->data.size() > headSize && r->data[headSize] == pongPacket) ++got;
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PingLoop)->Arg(32)->UseRealTime();

void BM_PingLoop_peer(benchmark::State& state) {
  const auto batch = static_cast<int>(state.range(0));
  testing::InitOnce();
  memNetwork wire;
  testing::Peer p(wire, 1, UDPAddr{common::ip::IP{10, 0, 0, 2}, 30302});
  const crypto::PrivateKey key = testing::SeedKey(0xabcdef);
  const std::vector<uint8_t> d = PingDatagram(p, 1'700'000'000);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      ingressPacket pkt;
      if (decodePacket(d, &pkt)) state.SkipWithError("decode");
      pong reply{makeEndpoint(p.addr, 0), std::vector<uint8_t>(pkt.hash.begin(), pkt.hash.end()),
                 0, topicHash({}), 1, {}, {}};
      auto enc = encodePacket(key, pongPacket, reply);
      benchmark::DoNotOptimize(enc);
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PingLoop_peer)->Arg(32)->UseRealTime();

}  // namespace
