// Test support for the network: a network on the in-memory wire with a
// stopped clock and a settable wall clock, and remote peers that are only a
// key and an inbox on the same wire, so a test speaks for them datagram by
// datagram.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/mclock/mclock.h"
#include "crypto/crypto.h"
#include "p2p/discv5/discv5.h"
#include "p2p/discv5/network.h"
#include "p2p/discv5/testing.h"
#include "p2p/discv5/transport.h"
#include "p2p/netutil/net.h"

namespace state::p2p::discv5::testing {

// Start-up values, once per process.
inline void InitOnce() {
  static const bool done = [] {
    crypto::Init();
    netutil::Init();
    Init();
    return true;
  }();
  (void)done;
}

// One stopped clock for the whole process: timer threads sleep on it until
// a test moves it on, so it must outlive them all and is never freed.
inline common::mclock::ManualClock& FakeClock() {
  static auto* c = new common::mclock::ManualClock(common::mclock::AbsTime(1'000'000'000'000));
  return *c;
}

// The key whose scalar is seed (seed >= 1).
inline crypto::PrivateKey SeedKey(unsigned seed) {
  char hex[65];
  std::snprintf(hex, sizeof hex, "%064x", seed);
  return crypto::HexToECDSA(hex).first;
}

// A complete record with a real identity: 10.0.0.<seed>, UDP 30000 + seed,
// TCP 30303.
inline rpcNode ValidRecord(uint8_t seed) {
  return rpcNode{common::ip::IP{10, 0, 0, seed}, static_cast<uint16_t>(30000 + seed), 30303,
                 IDOf(SeedKey(1000u + seed))};
}

// A remote node that the test speaks for.
struct Peer {
  Peer(memNetwork& w, unsigned seed, UDPAddr a) : wire(w), key(SeedKey(seed)), addr(std::move(a)) {
    id = IDOf(key);
    wire.listen(addr, &inbox);
  }
  ~Peer() { wire.unlisten(addr); }

  // The rpcNode of this peer (TCP = UDP port).
  rpcNode Record() const { return rpcNode{addr.IP, addr.Port, addr.Port, id}; }
  Node AsNode() const { return NewNode(id, addr.IP, addr.Port, addr.Port); }

  // rec as a received packet from this peer.
  ingressPacket In(const packetData& rec) const {
    std::vector<uint8_t> d = Encode(rec);
    ingressPacket pkt;
    decodePacket(d, &pkt);
    pkt.remoteAddr = addr;
    return pkt;
  }
  std::vector<uint8_t> Encode(const packetData& rec) const {
    return std::visit(
        [&](const auto& r) -> std::vector<uint8_t> {
          if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>) {
            return {};
          } else {
            return encodePacket(key, static_cast<nodeEvent>(rec.index()), r).first.data;
          }
        },
        rec);
  }
  // Sends rec over the wire to `to`.
  void Send(const UDPAddr& to, const packetData& rec) { wire.deliver(addr, to, Encode(rec)); }
  // What arrived so far, decoded.
  std::vector<ingressPacket> Received() {
    std::vector<ingressPacket> out;
    memNetwork::datagram d;
    while (inbox.TryRecv(&d) == common::chan::Status::kOk) {
      ingressPacket pkt;
      if (!decodePacket(d.data, &pkt)) {
        pkt.remoteAddr = d.from;
        out.push_back(std::move(pkt));
      }
    }
    return out;
  }

  memNetwork& wire;
  crypto::PrivateKey key;
  NodeID id;
  UDPAddr addr;
  common::chan::Chan<memNetwork::datagram> inbox{memInboxSize};
};

// The packet types of pkts, in order.
inline std::vector<int> Types(const std::vector<ingressPacket>& pkts) {
  std::vector<int> t;
  for (const auto& p : pkts) t.push_back(static_cast<int>(p.ev));
  return t;
}

inline const UDPAddr kNetAddr{common::ip::IP{10, 0, 0, 1}, 30303};

// A network on the in-memory wire at kNetAddr on FakeClock.
struct MemNet {
  explicit MemNet(std::optional<netutil::Netlist> restrict = std::nullopt,
                  const common::mclock::Clock* clock = &FakeClock()) {
    InitOnce();
    key = SeedKey(0xabcdef);
    conn = std::make_shared<memTransport>(wire, kNetAddr, key, [this] { return wallNow.load(); });
    NetworkOptions opts;
    opts.clock = clock;
    opts.wall = [this] { return wallNow.load(); };
    opts.expRand = [] { return 1.0; };
    net = std::make_unique<Network>(key, conn, nullptr, std::move(restrict), opts);
  }
  ~MemNet() { net->Close(); }

  // Runs f on the loop and waits for it.
  bool OnLoop(const std::function<void()>& f) { return net->reqTableOp(f); }
  // Waits (real time, bounded) until pred, run on the loop, holds.
  bool Eventually(const std::function<bool()>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      bool ok = false;
      if (!OnLoop([&] { ok = pred(); })) return false;
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  memNetwork wire;
  std::atomic<uint64_t> wallNow{1'700'000'000};
  crypto::PrivateKey key;
  std::shared_ptr<memTransport> conn;
  std::unique_ptr<Network> net;
};

}  // namespace state::p2p::discv5::testing
