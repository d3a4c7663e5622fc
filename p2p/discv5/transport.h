// The packet layer of the discovery v5 network: the operations the network
// needs (transport), the part every datagram transport shares (signing,
// expirations, splitting node lists, decoding what arrives and handing it to
// the network's loop), and an in-memory transport for tests, on which
// datagrams are real but addresses are only data.
//
// Datagrams come from anyone: one that does not decode is logged at debug
// level and dropped. Both traffic meters count every datagram's bytes.
//
// Thread-safety: the send operations run on the network's loop; Close may be
// called from any thread, any number of times; the reader runs on a thread
// of its own, started by start and joined by Close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/chan/chan.h"
#include "common/types.h"
#include "crypto/keys.h"
#include "p2p/discv5/node.h"
#include "p2p/discv5/packet.h"

namespace state::p2p::discv5 {

// Whole seconds of the wall clock.
using wallClock = std::function<uint64_t()>;
uint64_t systemWallSeconds();
// How long past sending a request or a neighbours answer stays valid.
inline constexpr uint64_t expirationWindow = 20;
// The destination of a receive that only waits for a signal channel.
inline constexpr bool* noValue = nullptr;

class transport {
 public:
  virtual ~transport() = default;

  // Stops the reader and releases the socket; later calls do nothing.
  virtual void Close() = 0;
  virtual UDPAddr localAddr() const = 0;
  // The datagram of rec (its alternative is the packet type) to remote; the
  // packet hash.
  virtual common::Hash send(const Node* remote, const packetData& rec) = 0;
  virtual void sendFindnodeHash(const Node* remote, const common::Hash& target) = 0;
  // As many neighbours packets as the list needs (maxNeighbors each).
  virtual void sendNeighbours(const Node* remote, std::span<Node* const> nodes) = 0;
  // A ping to toaddr (not necessarily remote's address); the hash the
  // receiver computes for it, which its pong echoes.
  virtual common::Hash sendPing(const Node* remote, const UDPAddr& toaddr,
                                const std::vector<Topic>& topics) = 0;
  virtual void sendTopicNodes(const Node* remote, const common::Hash& queryHash,
                              std::span<Node* const> nodes) = 0;
  virtual void sendTopicRegister(const Node* remote, const std::vector<Topic>& topics, int idx,
                                 std::vector<uint8_t> pong) = 0;

  // Starts handing decoded packets to read; a hand-over waits while read is
  // full, until Close. Called once, by the network. read must outlive Close.
  virtual void start(common::chan::Chan<ingressPacket>* read) = 0;
};

// Signing, expirations and decoding, over a datagram writer.
class packetTransport : public transport {
 public:
  common::Hash send(const Node* remote, const packetData& rec) override;
  void sendFindnodeHash(const Node* remote, const common::Hash& target) override;
  void sendNeighbours(const Node* remote, std::span<Node* const> nodes) override;
  common::Hash sendPing(const Node* remote, const UDPAddr& toaddr,
                        const std::vector<Topic>& topics) override;
  void sendTopicNodes(const Node* remote, const common::Hash& queryHash,
                      std::span<Node* const> nodes) override;
  void sendTopicRegister(const Node* remote, const std::vector<Topic>& topics, int idx,
                         std::vector<uint8_t> pong) override;

 protected:
  packetTransport(const crypto::PrivateKey& key, wallClock wall);

  // Puts one datagram on the wire; a failure is logged, not returned.
  virtual void writeTo(const UDPAddr& to, std::span<const uint8_t> datagram) = 0;
  // Decodes a datagram from `from` and hands it to the network; false once
  // stop_ is closed.
  bool deliver(std::span<const uint8_t> datagram, const UDPAddr& from);
  // Closes stop_ once; true for the first call.
  bool stopOnce();

  common::chan::Chan<ingressPacket>* read_ = nullptr;
  common::chan::Chan<bool> stop_;

 private:
  common::Hash sendTo(const UDPAddr& to, const packetData& rec);

  const crypto::PrivateKey key_;
  wallClock wall_;
  std::mutex stopMu_;
  bool stopped_ = false;
};

// The wire of in-memory transports: who listens where.
class memNetwork {
 public:
  struct datagram {
    UDPAddr from;
    std::vector<uint8_t> data;
  };

  // The inbox of datagrams for addr. REQUIRES: inbox outlives unlisten.
  void listen(const UDPAddr& addr, common::chan::Chan<datagram>* inbox);
  void unlisten(const UDPAddr& addr);
  // Puts a copy of data into the inbox at `to`; dropped, as on a real wire,
  // when nobody listens there or the inbox is full.
  void deliver(const UDPAddr& from, const UDPAddr& to, std::span<const uint8_t> data);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, common::chan::Chan<datagram>*> inboxes_;
};

inline constexpr size_t memInboxSize = 1024;

class memTransport final : public packetTransport {
 public:
  memTransport(memNetwork& wire, const UDPAddr& addr, const crypto::PrivateKey& key,
               wallClock wall = systemWallSeconds);
  ~memTransport() override;

  void Close() override;
  UDPAddr localAddr() const override { return addr_; }
  void start(common::chan::Chan<ingressPacket>* read) override;

 private:
  void writeTo(const UDPAddr& to, std::span<const uint8_t> datagram) override;

  memNetwork& wire_;
  const UDPAddr addr_;
  common::chan::Chan<memNetwork::datagram> inbox_{memInboxSize};
  std::thread reader_;
};

}  // namespace state::p2p::discv5
