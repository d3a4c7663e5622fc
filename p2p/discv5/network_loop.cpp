// The network's construction, its loop, and what the loop does with
// received packets, refreshes and topic requests.
#include <algorithm>
#include <array>

#include "common/errors/panic.h"
#include "crypto/crypto.h"
#include "log/log.h"
#include "metrics/thread.h"
#include "p2p/discv5/network.h"

namespace state::p2p::discv5 {

namespace chan = common::chan;

namespace {

NodeID idOf(const crypto::PrivateKey& key) {
  // The encoded key is 65 bytes, a format byte and then the two coordinates. The ID is the 64
  // bytes after that first one.
  std::optional<std::vector<uint8_t>> full = crypto::FromECDSAPub(&key.Public);
  if (!full || full->size() != 65) common::errors::Fatal("discv5: the node key has no public key");
  NodeID id;
  std::copy(full->begin() + 1, full->end(), id.data());
  return id;
}

// The packet types that carry a deadline.
bool expires(nodeEvent ev) {
  switch (ev) {
    case pingPacket:
    case findnodePacket:
    case neighborsPacket:
    case findnodeHashPacket:
    case topicQueryPacket:
      return true;
    default:
      return false;
  }
}

uint64_t expirationOf(const packetData& d) {
  // Works for every record type: one without an Expiration field gives 0. Since 0 would count as
  // long past, handlePacket asks expires() first and looks at the deadline only for the types
  // listed there.
  return std::visit(
      [](const auto& r) -> uint64_t {
        if constexpr (requires { r.Expiration; }) {
          return r.Expiration;
        } else {
          return 0;
        }
      },
      d);
}

}  // namespace

Network::Network(const crypto::PrivateKey& key, std::shared_ptr<transport> conn_,
                 std::unique_ptr<nodeDB> db_, std::optional<netutil::Netlist> netrestrict_,
                 NetworkOptions opts)
    : db(std::move(db_)),
      conn(std::move(conn_)),
      netrestrict(std::move(netrestrict_)),
      read(64),
      clock(opts.clock),
      wall(std::move(opts.wall)) {
  // The states are globals that are null until Init has run, and internSender and refresh both put
  // new nodes in `unknown`.
  if (unknown == nullptr) common::errors::Fatal("discv5: Init has not run");
  UDPAddr la = conn->localAddr();
  // Must come before the tables, which are built around the address of self.
  self = NewNode(idOf(key), la.IP, la.Port, la.Port);
  tab = std::make_unique<Table>(&self);
  expRandFunc rnd = opts.expRand ? opts.expRand : newExpRand();
  topictab = std::make_unique<topicTable>(db.get(), &self, *clock, rnd);
  ticketStore = std::make_unique<discv5::ticketStore>(*clock, rnd);
  conn->start(&read);
  // Started last, because the loop uses the tables, the ticket store and the connection as soon as
  // it runs.
  loopThread_ = metrics::StartJoinableThread([this] { loop(); });
}

Network::~Network() { Close(); }

// Null for an ID with no record. The map keeps ownership, so callers must not delete the result.
Node* Network::node(const NodeID& id) {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : it->second.get();
}

Node* Network::internSender(const NodeID& id, const UDPAddr& addr) {
  if (Node* n = node(id)) {
    // The node signed what came from there: that is where it is now.
    n->IP = NewNode(id, addr.IP, 0, 0).IP;
    n->UDP = addr.Port;
    return n;
  }
  // The record sits behind a unique_ptr, so the raw pointers kept in the nursery, in queries and
  // in queriesSent survive a rehash of the map. A datagram shows no TCP port, hence the 0.
  auto owned = std::make_unique<Node>(NewNode(id, addr.IP, addr.Port, 0));
  owned->state = unknown;  // a new node starts here without enter
  Node* n = owned.get();
  nodes.emplace(id, std::move(owned));
  return n;
}

void Network::dispatch(Node* n, nodeEvent ev, const ingressPacket* pkt) {
  auto [next, err] = n->state->handle(*this, n, ev, pkt);
  if (err) {
    log::Debug("Discv5 event not handled", "node", n->ID.TerminalString(), "state",
               n->state->name, "event", String(ev), "err", err);
  }
  // Runs after an error too: the handler's next state counts even when it refused the packet.
  transition(n, next);
}

void Network::handlePacket(const ingressPacket& pkt) {
  if (pkt.remoteID == self.ID) return;
  // Checked before internSender, so an expired packet neither creates a record nor moves an
  // address. The second itself still passes: with a deadline of 100, a packet is taken at 100 and
  // dropped at 101.
  if (expires(pkt.ev) && expirationOf(pkt.data) < wall()) {
    log::Debug("Dropping expired discv5 packet", "addr", pkt.remoteAddr.String(), "event",
               String(pkt.ev));
    return;
  }
  Node* n = internSender(pkt.remoteID, pkt.remoteAddr);
  if (pkt.ev == pongPacket) {
    // Only the answer to the ping still outstanding may verify a node.
    const std::vector<uint8_t>& tok = std::get<pong>(pkt.data).ReplyTok;
    // The empty check matters: with no ping outstanding, a pong carrying an empty token would
    // otherwise compare equal.
    if (n->pingEcho.empty() || tok != n->pingEcho) {
      log::Debug("Dropping pong that answers no outstanding ping", "node",
                 n->ID.TerminalString());
      return;
    }
  }
  dispatch(n, pkt.ev, &pkt);
}

void Network::armTimer() {
  if (deadlines.empty()) {
    timer_.reset();
    return;
  }
  common::mclock::AbsTime at = deadlines.begin()->first;
  // The earliest deadline is unchanged, so the running timer still fits. An earlier one, or the
  // removal of the first, changes `at` and gets a new timer.
  if (timer_ && timerAt_ == at) return;
  timer_ = std::make_unique<common::mclock::Timer>(*clock, at.Sub(clock->Now()));
  timerAt_ = at;
}

void Network::loop() {
  for (;;) {
    armTimer();
    ingressPacket pkt;
    std::shared_ptr<findnodeQuery> query;
    std::function<void()> op;
    std::vector<Node> seeds;
    discv5::topicRegisterReq regReq;
    discv5::topicSearchReq searchReq;
    common::mclock::AbsTime fired;
    std::array<chan::Case, 9> cases{
        chan::RecvCase(closeReq, noValue),       chan::RecvCase(read, &pkt),
        chan::RecvCase(queryReq, &query),        chan::RecvCase(tableOpReq, &op),
        chan::RecvCase(refreshReq, &seeds),      chan::RecvCase(refreshDone_, noValue),
        chan::RecvCase(topicRegisterReq, &regReq), chan::RecvCase(topicSearchReq, &searchReq),
        chan::Case()};
    // The timer's case is last and is counted only when a timer exists. Without one the span ends
    // after index 7, so the switch can't reach case 8.
    size_t ncases = 8;
    if (timer_) cases[ncases++] = timer_->C().RecvCase(&fired);
    chan::SelectResult r = chan::Select(std::span<chan::Case>(cases.data(), ncases));
    // Time first: whatever woke the loop sees every deadline that has come.
    fireDue();
    switch (r.index) {
      case 0:
        timer_.reset();
        if (db) db->close();
        closed.Close();
        return;
      case 1:
        handlePacket(pkt);
        break;
      case 2:
        // A query that can't start yet is parked on its node rather than dropped.
        if (!query->start(*this)) query->remote->deferredQueries.push_back(std::move(query));
        break;
      case 3: {
        // Runs on the loop's own thread, so op must not call reqTableOp or Lookup: they would wait
        // for this very thread.
        op();
        bool t = true;
        std::array done{chan::SendCase(tableOpResp, &t), chan::RecvCase(closeReq, noValue)};
        // The close request has been consumed here and won't wake the outer select again, so the
        // whole shutdown is done on the spot.
        if (chan::Select(done).index == 1) {
          timer_.reset();
          if (db) db->close();
          closed.Close();
          return;
        }
        break;
      }
      case 4: {
        auto done = std::make_shared<chan::Chan<bool>>();
        std::array resp{chan::SendCase(refreshResp, &done)};
        // Waits on nothing but the caller: reqRefresh is receiving, and its other way out,
        // `closed`, is closed by this thread.
        chan::Select(resp);
        refresh(std::move(seeds), std::move(done));
        break;
      }
      case 5:
        refreshing_ = false;
        // The thread's last act was the send that woke this case, so the join is short. It also
        // frees refreshThread_ for the next refresh.
        if (refreshThread_.joinable()) refreshThread_.join();
        for (const auto& done : refreshWaiting_) done->Close();
        refreshWaiting_.clear();
        break;
      case 6:
        serveTopicRegister(regReq);
        break;
      case 7:
        serveTopicSearch(searchReq);
        break;
      case 8:
        // Its deadline was handled by fireDue above. Dropping the spent timer makes armTimer build
        // a new one even if the next deadline equals timerAt_.
        timer_.reset();
        break;
    }
  }
}

void Network::refresh(std::vector<Node> seeds, std::shared_ptr<chan::Chan<bool>> done) {
  for (const Node& s : seeds) {
    // A node already on record keeps its address; the seed's is used only for a new one.
    Node* n = node(s.ID);
    if (n == nullptr) {
      auto owned = std::make_unique<Node>(NewNode(s.ID, s.IP, s.UDP, s.TCP));
      owned->state = unknown;
      n = owned.get();
      nodes.emplace(n->ID, std::move(owned));
    }
    if (std::find(nursery.begin(), nursery.end(), n) == nursery.end()) nursery.push_back(n);
    if (n->state == unknown) transition(n, verifyinit);
  }
  refreshWaiting_.push_back(std::move(done));
  if (refreshing_) return;  // the running lookup closes this one's channel too
  refreshing_ = true;
  // Needs its own thread: lookup waits for replies to queries that the loop has to send. Watching
  // `closed` lets it end once the loop is gone, so that Close can join it.
  refreshThread_ = metrics::StartJoinableThread([this] {
    lookup(self.sha, false);
    bool t = true;
    std::array cases{chan::SendCase(refreshDone_, &t), chan::RecvCase(closed, noValue)};
    chan::Select(cases);
  });
}

namespace {
void ensureRadius(discv5::ticketStore& ts, const Topic& topic) {
  auto& r = ts.radius[topic];
  // A radius is shared by registering and searching the same topic, so an existing one is kept.
  // Each side erases it only when the other no longer has the topic.
  if (r) return;
  r = std::make_unique<topicRadius>();
  r->topic = topic;
  common::Hash h = crypto::Keccak256Hash(topic);
  r->topicHashPrefix = detail::Word(h, 0);
}
}  // namespace

void Network::serveTopicRegister(const discv5::topicRegisterReq& req) {
  if (req.add) {
    auto& t = ticketStore->tickets[req.topic];
    if (!t) t = std::make_unique<topicTickets>();
    ensureRadius(*ticketStore, req.topic);
    return;
  }
  ticketStore->tickets.erase(req.topic);
  if (ticketStore->searchTopicMap.count(req.topic) == 0) ticketStore->radius.erase(req.topic);
}

void Network::serveTopicSearch(const discv5::topicSearchReq& req) {
  const common::mclock::AbsTime now = clock->Now();
  // Answers later than topicQueryTimeout are refused anyway.
  for (auto it = ticketStore->queriesSent.begin(); it != ticketStore->queriesSent.end();) {
    std::erase_if(it->second,
                  [&](const auto& q) { return q.second.sent.Add(topicQueryTimeout) < now; });
    // Nodes with no query left are removed as well, and erase hands back the next valid iterator.
    it = it->second.empty() ? ticketStore->queriesSent.erase(it) : std::next(it);
  }
  // SearchTopic sends a zero delay when its period channel is closed, which ends the search.
  if (req.delay <= Duration::zero()) {
    ticketStore->searchTopicMap.erase(req.topic);
    if (ticketStore->tickets.count(req.topic) == 0) ticketStore->radius.erase(req.topic);
    return;
  }
  ticketStore->searchTopicMap[req.topic] = searchTopic{req.found};
  ensureRadius(*ticketStore, req.topic);
  const common::Hash target = crypto::Keccak256Hash(req.topic);
  nodesByDistance closest = tab->closest(target, maxSearchCount);
  for (Node* n : closest.entries) {
    common::Hash h = conn->send(n, topicQuery{req.topic, wall() + expirationWindow});
    // Filed under the hash of the sent packet, which the answer quotes to show which query it
    // belongs to.
    ticketStore->queriesSent[n][h] = sentQuery{now, lookupInfo{target, req.topic, false}};
  }
  // TrySend, so that a slow reader can't hold up the loop.
  if (!closest.entries.empty() && req.lookup != nullptr) req.lookup->TrySend(true);
}

}  // namespace state::p2p::discv5
