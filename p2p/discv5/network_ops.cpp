// The caller side of the network and the iterative lookup. Nothing here
// touches a node record or a table: values go to and come from the loop
// over its channels, and every send and wait also watches `closed`.
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "crypto/crypto.h"
#include "p2p/discv5/network.h"

namespace state::p2p::discv5 {

namespace chan = common::chan;
using common::errors::Errorf;

namespace {

// The identity of n without the loop's bookkeeping.
Node identity(const Node& n) { return NewNode(n.ID, n.IP, n.UDP, n.TCP); }

common::Hash hashOf(const NodeID& id) {
  return crypto::Keccak256Hash(std::span<const uint8_t>(id.data(), id.size()));
}

// Sends v on ch unless closed is (or becomes) closed first.
template <class T>
bool sendOrClosed(chan::Chan<T>& ch, T v, chan::Chan<bool>& closed) {
  std::array cases{chan::Case(chan::Dir::kSend, &ch, &v, true), chan::RecvCase(closed, noValue)};
  return chan::Select(cases).index == 0;
}

}  // namespace

void Network::Close() {
  conn->Close();
  if (closeRequested_.exchange(true)) return;
  bool t = true;
  std::array cases{chan::SendCase(closeReq, &t), chan::RecvCase(closed, noValue)};
  chan::Select(cases);
  closed.Recv();  // returns once the loop has closed it
  if (loopThread_.joinable()) loopThread_.join();
  if (refreshThread_.joinable()) refreshThread_.join();
}

Node Network::Self() const { return identity(self); }

int Network::ReadRandomNodes(std::span<Node> buf) {
  int n = 0;
  bool ran = reqTableOp([&] {
    std::vector<Node*> ptrs(buf.size());
    n = tab->readRandomNodes(ptrs);
    for (int i = 0; i < n; ++i) buf[static_cast<size_t>(i)] = identity(*ptrs[static_cast<size_t>(i)]);
  });
  return ran ? n : 0;
}

Error Network::SetFallbackNodes(const std::vector<Node>& list) {
  for (const Node& n : list) {
    if (Error err = n.validateComplete()) {
      return Errorf("bad bootstrap/fallback node {} ({})", fmt::format("\"{}\"", n.String()), err);
    }
  }
  std::vector<Node> copies;
  copies.reserve(list.size());
  for (const Node& n : list) {
    Node c = n;
    c.sha = hashOf(c.ID);
    copies.push_back(std::move(c));
  }
  reqRefresh(std::move(copies));
  return Error();
}

std::vector<Node> Network::Lookup(const NodeID& id) {
  std::vector<Node*> found = lookup(hashOf(id), false);
  std::vector<Node> out;
  auto copy = [&] {
    out.reserve(found.size());
    for (const Node* n : found) out.push_back(identity(*n));
  };
  // Copied on the loop, which may be changing a node's address; once the
  // network is closed the loop is gone and nothing changes any more.
  if (!reqTableOp(copy)) copy();
  return out;
}

std::optional<Node> Network::Resolve(const NodeID& id) {
  std::vector<Node*> found = lookup(hashOf(id), true);
  std::optional<Node> out;
  auto copy = [&] {
    for (const Node* n : found) {
      if (n->ID == id) {
        out = identity(*n);
        return;
      }
    }
  };
  if (!reqTableOp(copy)) copy();
  return out;
}

void Network::RegisterTopic(const Topic& topic, chan::Chan<bool>& stop) {
  if (!sendOrClosed(topicRegisterReq, discv5::topicRegisterReq{true, topic}, closed)) return;
  std::array wait{chan::RecvCase(closed, noValue), chan::RecvCase(stop, noValue)};
  if (chan::Select(wait).index == 0) return;
  sendOrClosed(topicRegisterReq, discv5::topicRegisterReq{false, topic}, closed);
}

void Network::SearchTopic(const Topic& topic, chan::Chan<Duration>& period,
                          chan::Chan<Node>& found, chan::Chan<bool>& lookupChan) {
  for (;;) {
    Duration delay{0};
    std::array wait{chan::RecvCase(closed, noValue), chan::RecvCase(period, &delay)};
    chan::SelectResult r = chan::Select(wait);
    if (r.index == 0) return;
    bool last = !r.ok();  // the period channel is closed
    if (last) delay = Duration::zero();
    if (!sendOrClosed(topicSearchReq, discv5::topicSearchReq{topic, &found, &lookupChan, delay},
                      closed) ||
        last) {
      return;
    }
  }
}

std::shared_ptr<chan::Chan<bool>> Network::reqRefresh(std::vector<Node> seeds) {
  // An alias of `closed` that owns nothing: it lives as long as the network.
  std::shared_ptr<chan::Chan<bool>> closedChan(std::shared_ptr<void>(), &closed);
  if (!sendOrClosed(refreshReq, std::move(seeds), closed)) return closedChan;
  std::shared_ptr<chan::Chan<bool>> done;
  std::array cases{chan::RecvCase(refreshResp, &done), chan::RecvCase(closed, noValue)};
  if (chan::Select(cases).index != 0) return closedChan;
  return done;
}

bool Network::reqQueryFindnode(Node* n, const common::Hash& target,
                               std::shared_ptr<replyChan> reply) {
  auto q = std::make_shared<findnodeQuery>();
  q->remote = n;
  q->target = target;
  q->reply = std::move(reply);
  return sendOrClosed(queryReq, std::move(q), closed);
}

bool Network::reqTableOp(const std::function<void()>& f) {
  if (!sendOrClosed(tableOpReq, f, closed)) return false;
  std::array cases{chan::RecvCase(tableOpResp, noValue), chan::RecvCase(closed, noValue)};
  return chan::Select(cases).index == 0;
}

std::vector<Node*> Network::lookup(const common::Hash& target, bool stopOnMatch) {
  std::unordered_set<NodeID> asked, seen;
  auto reply = std::make_shared<replyChan>(alpha);
  nodesByDistance result;
  result.target = target;
  result.push(&self, bucketSize);
  int pending = 0;
  for (;;) {
    for (size_t i = 0; i < result.entries.size() && pending < alpha; ++i) {
      Node* n = result.entries[i];
      if (!asked.insert(n->ID).second) continue;
      reqQueryFindnode(n, target, reply);
      ++pending;
    }
    if (pending == 0) return result.entries;
    common::mclock::Timer round(*clock, respTimeout);
    nodeList r;
    common::mclock::AbsTime at;
    std::array cases{chan::RecvCase(*reply, &r), round.C().RecvCase(&at),
                     chan::RecvCase(closed, noValue)};
    int got = chan::Select(cases).index;
    if (got == 2) return result.entries;
    if (got == 1) {
      // Late replies go to the old channel, which has room for them.
      pending = 0;
      reply = std::make_shared<replyChan>(alpha);
      continue;
    }
    if (r) {
      for (Node* n : *r) {
        if (n == nullptr || !seen.insert(n->ID).second) continue;
        result.push(n, bucketSize);
        if (stopOnMatch && n->sha == target) return result.entries;
      }
    }
    --pending;
  }
}

}  // namespace state::p2p::discv5
