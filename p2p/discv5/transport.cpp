/*
 * Turns discv5 records into signed packets and datagrams back into decoded packets, leaving the
 * actual writing to a derived transport. The send functions build a record and pass it to sendTo,
 * which encodes it, counts its bytes and calls writeTo. Incoming datagrams go through deliver,
 * which hands decoded packets to the channel given at start. memTransport does this over an
 * in-process network: a sender puts the datagram into the receiver's inbox, and the receiver's own
 * thread reads it. Closing stop_ releases that thread wherever it waits.
 */
#include "p2p/discv5/transport.h"

#include <ctime>
#include <utility>

#include "common/errors/panic.h"
#include "log/log.h"
#include "metrics/thread.h"

namespace state::p2p::discv5 {

namespace chan = common::chan;

uint64_t systemWallSeconds() { return static_cast<uint64_t>(std::time(nullptr)); }

packetTransport::packetTransport(const crypto::PrivateKey& key, wallClock wall)
    : key_(key), wall_(std::move(wall)) {}

// Returns the packet's hash, or an empty hash if encoding failed, in which case nothing is
// written.
common::Hash packetTransport::sendTo(const UDPAddr& to, const packetData& rec) {
  auto [pkt, err] = std::visit(
      [&](const auto& r) -> std::pair<encodedPacket, Error> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, std::monostate>) {
          common::errors::Fatal("discv5: sending a packet without a record");
        } else {
          // The packet type is the record's position in the variant, so the alternatives of
          // packetData must stay in the order of the nodeEvent values.
          return encodePacket(key_, static_cast<nodeEvent>(rec.index()), r);
        }
      },
      rec);
  if (err) {
    // Only a failing signer gets here; the peer then sees a lost datagram.
    log::Error("Can't encode discv5 packet", "err", err);
    return common::Hash();
  }
  if (egressTrafficMeter) egressTrafficMeter->Mark(static_cast<int64_t>(pkt.data.size()));
  writeTo(to, pkt.data);
  return pkt.hash;
}

common::Hash packetTransport::send(const Node* remote, const packetData& rec) {
  return sendTo(remote->addr(), rec);
}

void packetTransport::sendFindnodeHash(const Node* remote, const common::Hash& target) {
  sendTo(remote->addr(), findnodeHash{target, wall_() + expirationWindow, {}});
}

namespace {
// Copies the fields, so the record does not depend on the nodes afterwards. The pointers must not
// be null.
std::vector<rpcNode> rpcNodes(std::span<Node* const> nodes) {
  std::vector<rpcNode> out;
  out.reserve(nodes.size());
  for (const Node* n : nodes) out.push_back(rpcNode{n->IP, n->UDP, n->TCP, n->ID});
  return out;
}
}  // namespace

void packetTransport::sendNeighbours(const Node* remote, std::span<Node* const> nodes) {
  // The chunk must be above zero, or the loop below would never advance.
  const size_t chunk = maxNeighbors > 0 ? static_cast<size_t>(maxNeighbors) : 12;
  // An empty answer still goes out: it tells the asker there is nothing.
  size_t at = 0;
  // With a chunk of 12, 30 nodes go out as 12, 12 and 6, while 24 make two packets with no empty
  // third.
  do {
    size_t n = std::min(chunk, nodes.size() - at);
    sendTo(remote->addr(),
           neighbors{rpcNodes(nodes.subspan(at, n)), wall_() + expirationWindow, {}});
    at += n;
  } while (at < nodes.size());
}

common::Hash packetTransport::sendPing(const Node* remote, const UDPAddr& toaddr,
                                       const std::vector<Topic>& topics) {
  (void)remote;
  UDPAddr self = localAddr();
  ping p{Version,
         makeEndpoint(self, self.Port),
         makeEndpoint(toaddr, 0),
         wall_() + expirationWindow,
         topics,
         {}};
  // Goes to toaddr, not to the address stored in remote.
  return sendTo(toaddr, p);
}

void packetTransport::sendTopicNodes(const Node* remote, const common::Hash& queryHash,
                                     std::span<Node* const> nodes) {
  const size_t chunk = maxTopicNodes > 0 ? static_cast<size_t>(maxTopicNodes) : 12;
  size_t at = 0;
  do {
    size_t n = std::min(chunk, nodes.size() - at);
    // Each chunk repeats the query's hash, so it can be matched to the query on its own.
    sendTo(remote->addr(), topicNodes{queryHash, rpcNodes(nodes.subspan(at, n))});
    at += n;
  } while (at < nodes.size());
}

void packetTransport::sendTopicRegister(const Node* remote, const std::vector<Topic>& topics,
                                        int idx, std::vector<uint8_t> pong) {
  // idx must not be negative: -1 would be sent as the largest 64-bit number.
  sendTo(remote->addr(), topicRegister{topics, static_cast<uint64_t>(idx), std::move(pong)});
}

// The result tells the reading loop whether to go on, not whether the packet was good: a malformed
// one is logged and skipped.
bool packetTransport::deliver(std::span<const uint8_t> datagram, const UDPAddr& from) {
  if (ingressTrafficMeter) ingressTrafficMeter->Mark(static_cast<int64_t>(datagram.size()));
  ingressPacket pkt;
  if (Error err = decodePacket(datagram, &pkt)) {
    log::Debug("Bad discv5 packet", "addr", from.String(), "err", err);
    return !stop_.Closed();
  }
  pkt.remoteAddr = from;
  // Blocks until the packet is taken or the transport stops. Without the second case a reader
  // whose consumer has gone would never end.
  std::array cases{chan::Case(chan::Dir::kSend, read_, &pkt, true), chan::RecvCase(stop_, noValue)};
  return chan::Select(cases).index == 0;
}

// Just one caller gets true and does the rest of the teardown. A concurrent second Close returns
// at once, possibly before the reader has ended.
bool packetTransport::stopOnce() {
  std::lock_guard lock(stopMu_);
  if (stopped_) return false;
  stopped_ = true;
  stop_.Close();
  return true;
}

void memNetwork::listen(const UDPAddr& addr, chan::Chan<datagram>* inbox) {
  std::lock_guard lock(mu_);
  // Stores a bare pointer, so the inbox must live until unlisten. A second listen on the same
  // address replaces the first.
  inboxes_[addr.String()] = inbox;
}

void memNetwork::unlisten(const UDPAddr& addr) {
  std::lock_guard lock(mu_);
  inboxes_.erase(addr.String());
}

void memNetwork::deliver(const UDPAddr& from, const UDPAddr& to, std::span<const uint8_t> data) {
  std::lock_guard lock(mu_);  // held so that unlisten cannot free the inbox meanwhile
  auto it = inboxes_.find(to.String());
  if (it == inboxes_.end()) return;
  // Does not wait for room, since the lock is held and a blocked send would stall the whole
  // network. The bytes are copied because the span belongs to the sender.
  it->second->TrySend(datagram{from, std::vector<uint8_t>(data.begin(), data.end())});
}

memTransport::memTransport(memNetwork& wire, const UDPAddr& addr, const crypto::PrivateKey& key,
                           wallClock wall)
    : packetTransport(key, std::move(wall)), wire_(wire), addr_(addr) {}

memTransport::~memTransport() { Close(); }

void memTransport::start(chan::Chan<ingressPacket>* read) {
  // Set before the thread starts, because deliver sends to it.
  read_ = read;
  wire_.listen(addr_, &inbox_);
  reader_ = metrics::StartJoinableThread([this] {
    for (;;) {
      memNetwork::datagram d;
      std::array cases{chan::RecvCase(inbox_, &d), chan::RecvCase(stop_, noValue)};
      if (chan::Select(cases).index != 0) return;
      if (!deliver(d.data, d.from)) return;
    }
  });
}

void memTransport::Close() {
  if (!stopOnce()) return;
  // stop_ is closed by now, so the reader can leave either of its waits and the join ends.
  // Unlisten keeps senders away from inbox_ before it is destroyed.
  wire_.unlisten(addr_);
  // Not joinable if start was never called.
  if (reader_.joinable()) reader_.join();
}

void memTransport::writeTo(const UDPAddr& to, std::span<const uint8_t> datagram) {
  wire_.deliver(addr_, to, datagram);
}

}  // namespace state::p2p::discv5
