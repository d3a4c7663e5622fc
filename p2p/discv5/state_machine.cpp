// The per-node state machine and the packet handlers; all of it runs on the
// network's loop.
#include <array>
#include <fmt/format.h>

#include "common/bytes.h"
#include "common/ip/ip.h"
#include "crypto/crypto.h"
#include "log/log.h"
#include "p2p/discv5/discv5.h"
#include "p2p/discv5/network.h"

namespace state::p2p::discv5 {

using common::errors::Errorf;

std::string String(nodeEvent ev) {
  // Only timeouts have names. A packet event falls through and prints its number, so
  // topicQueryPacket gives "nodeEvent(7)".
  switch (static_cast<uint32_t>(ev)) {
    case pongTimeout:
      return "pongTimeout";
    case pingTimeout:
      return "pingTimeout";
    case neighboursTimeout:
      return "neighboursTimeout";
  }
  return "nodeEvent(" + std::to_string(static_cast<uint32_t>(ev)) + ")";
}

namespace {

using Next = std::pair<const nodeState*, Error>;

// std::get throws when the variant holds another record, and pkt is null for timeouts, so call
// this only once the event is known to be the packet type that carries R.
template <class R>
const R& record(const ingressPacket* pkt) {
  return std::get<R>(pkt->data);
}

Next unknownHandle(Network& net, Node* n, nodeEvent ev, const ingressPacket* pkt) {
  // Only a ping brings an unknown node into the machine through its handler. The other way out of
  // this state is an explicit transition to verifyinit.
  if (ev != pingPacket) return {unknown, errInvalidEvent};
  net.handlePing(n, *pkt);
  // Our ping goes to the address the packet came from, not to the one stored in the node.
  net.ping(n, pkt->remoteAddr);
  return {verifywait, Error()};
}

void unknownEnter(Network& net, Node* n) {
  net.tab->deleteNode(n);
  // ping() does nothing while an echo is outstanding, so one left behind would block the next
  // attempt to verify this node.
  n->pingEcho.clear();
  // Waiting queries are answered with nullopt before they are dropped, so that their callers learn
  // there will be no result.
  for (const auto& q : n->deferredQueries) q->reply->TrySend(std::nullopt);
  n->deferredQueries.clear();
  if (n->pendingNeighbours) {
    n->pendingNeighbours->reply->TrySend(std::nullopt);
    n->pendingNeighbours.reset();
  }
  n->queryTimeouts = 0;
}

// verifyinit and verifywait: a ping is answered and leaves the node waiting
// for our pong's answer, a pong moves it to onPong, no pong drops it.
Next verifying(Network& net, Node* n, nodeEvent ev, const ingressPacket* pkt,
               const nodeState* self, const nodeState* onPong) {
  switch (static_cast<uint32_t>(ev)) {
    case pingPacket:
      net.handlePing(n, *pkt);
      return {verifywait, Error()};
    case pongPacket:
      // The pair names onPong even if the pong's ticket could not be used; the error travels next
      // to the state and does not alter it.
      return {onPong, net.handleKnownPong(n, *pkt)};
    case pongTimeout:
      return {unknown, Error()};
  }
  return {self, errInvalidEvent};
}

Next verifyinitHandle(Network& net, Node* n, nodeEvent ev, const ingressPacket* pkt) {
  return verifying(net, n, ev, pkt, verifyinit, remoteverifywait);
}

void verifyinitEnter(Network& net, Node* n) { net.ping(n, n->addr()); }

Next verifywaitHandle(Network& net, Node* n, nodeEvent ev, const ingressPacket* pkt) {
  return verifying(net, n, ev, pkt, verifywait, known);
}

Next remoteverifywaitHandle(Network& net, Node* n, nodeEvent ev, const ingressPacket* pkt) {
  switch (static_cast<uint32_t>(ev)) {
    case pingPacket:
      net.handlePing(n, *pkt);
      // Naming the current state matters: transition() ignores a move to the same state, so a ping
      // is answered without running the enter function and restarting the timer.
      return {remoteverifywait, Error()};
    case pingTimeout:
      // Here the timeout is the way forward, not a failure: it is the one event that makes the
      // node known.
      return {known, Error()};
  }
  return {remoteverifywait, errInvalidEvent};
}

void remoteverifywaitEnter(Network& net, Node* n) { net.timedEvent(respTimeout, n, pingTimeout); }

// The states that take queries: a ping or a pong is theirs, every other
// event is a query's.
Next queryable(Network& net, Node* n, nodeEvent ev, const ingressPacket* pkt,
               const nodeState* afterPing) {
  switch (static_cast<uint32_t>(ev)) {
    case pingPacket:
      net.handlePing(n, *pkt);
      return {afterPing, Error()};
    case pongPacket:
      return {known, net.handleKnownPong(n, *pkt)};
  }
  // Timeouts arrive here too, with pkt null, so handleQueryEvent must not touch pkt before it has
  // matched a packet type.
  return net.handleQueryEvent(n, ev, pkt);
}

// known stays known; unresponsive becomes known again on a ping or a pong.
Next knownHandle(Network& net, Node* n, nodeEvent ev, const ingressPacket* pkt) {
  return queryable(net, n, ev, pkt, known);
}

void knownEnter(Network& net, Node* n) {
  n->queryTimeouts = 0;
  net.startNextQuery(n);
  // The table hands back the last entry of a full bucket: revalidate it.
  Node* last = net.tab->add(n);
  // Entering contested pings the old entry: a pong returns it to known, a pongTimeout has it
  // replaced in the table.
  if (last != nullptr && last->state == known) net.transition(last, contested);
}

Next contestedHandle(Network& net, Node* n, nodeEvent ev, const ingressPacket* pkt) {
  // Has to be caught before queryable(), which would pass it to handleQueryEvent and get
  // errInvalidEvent.
  if (ev == pongTimeout) {
    net.tab->deleteReplace(n);
    return {unresponsive, Error()};
  }
  return queryable(net, n, ev, pkt, contested);
}

void contestedEnter(Network& net, Node* n) { net.ping(n, n->addr()); }

// Node states are compared by address, so each state must stay in its slot. Until initNodeStates()
// runs, the named pointers to these entries are not set.
std::array<nodeState, 7> states;

// "{IP UDP TCP ID}", the fields of a neighbours record.
std::string recordText(const rpcNode& rn) {
  // Doubled braces print as one literal brace; the remaining pairs are the four fields.
  return fmt::format("{{{} {} {} {}}}", common::ip::String(rn.IP), rn.UDP, rn.TCP,
                     rn.ID.String());
}

}  // namespace

void initNodeStates() {
  // Row order must match the indices assigned below. A null enter function means there is nothing
  // to do on entry, and the closing flag says whether the node can be sent queries.
  states = {{
      {"unknown", unknownHandle, unknownEnter, false},
      {"verifyinit", verifyinitHandle, verifyinitEnter, false},
      {"verifywait", verifywaitHandle, nullptr, false},
      {"remoteverifywait", remoteverifywaitHandle, remoteverifywaitEnter, false},
      {"known", knownHandle, knownEnter, true},
      {"contested", contestedHandle, contestedEnter, true},
      {"unresponsive", knownHandle, nullptr, true},
  }};
  unknown = &states[0];
  verifyinit = &states[1];
  verifywait = &states[2];
  remoteverifywait = &states[3];
  known = &states[4];
  contested = &states[5];
  unresponsive = &states[6];
}

void Network::transition(Node* n, const nodeState* next) {
  if (n->state == next) return;
  // The state is set before the enter function runs because that function may depend on it:
  // knownEnter starts a query, and findnodeQuery::start checks canQuery on the new state.
  n->state = next;
  if (next->enter != nullptr) next->enter(*this, n);
}

void Network::timedEvent(Duration d, Node* n, nodeEvent ev) {
  // An event armed again keeps only its newest deadline: the old one must
  // not fire a stale timeout (a late pongTimeout would drop a node that
  // answered a newer ping).
  abortTimedEvent(n, ev);
  timeoutEvent key{ev, n};
  // An armed event lives in both containers: deadlines orders it by time, and timeoutTimers
  // remembers its position there so that it can be cancelled by node and event.
  timeoutTimers.emplace(key, deadlines.emplace(clock->Now().Add(d), key));
}

void Network::abortTimedEvent(Node* n, nodeEvent ev) {
  auto it = timeoutTimers.find(timeoutEvent{ev, n});
  if (it == timeoutTimers.end()) return;
  // The deadline goes first, since its position is stored in the timer entry erased next. Aborting
  // an event that is not armed does nothing.
  deadlines.erase(it->second);
  timeoutTimers.erase(it);
}

void Network::fireDue() {
  const common::mclock::AbsTime now = clock->Now();
  // Dispatching may arm or cancel other events, so each round starts again from the earliest
  // deadline and holds no iterator across the call.
  while (!deadlines.empty() && deadlines.begin()->first <= now) {
    timeoutEvent e = deadlines.begin()->second;
    deadlines.erase(deadlines.begin());
    // Both entries are gone before the dispatch. Otherwise a handler arming the same event again
    // would have abortTimedEvent erase a deadline that no longer exists.
    timeoutTimers.erase(e);
    dispatch(e.node, e.ev, nullptr);
  }
}

void Network::ping(Node* n, const UDPAddr& addr) {
  // At most one ping per node is in flight; a non-empty pingEcho marks it, and we do not ping
  // ourselves.
  if (!n->pingEcho.empty() || n->ID == self.ID) return;
  log::Trace("Pinging remote node", "node", n->ID.TerminalString());
  // The topics sent are kept because handleKnownPong needs the same list to turn the answer into a
  // ticket.
  n->pingTopics = ticketStore->regTopicSet();
  common::Hash h = conn->sendPing(n, addr, n->pingTopics);
  n->pingEcho.assign(h.begin(), h.end());
  timedEvent(respTimeout, n, pongTimeout);
}

void Network::handlePing(Node* n, const ingressPacket& pkt) {
  log::Trace("Handling remote ping", "node", n->ID.TerminalString());
  const discv5::ping& p = record<discv5::ping>(&pkt);
  // The port has to be taken over before the reply is built, since makeEndpoint puts n->TCP into
  // it.
  n->TCP = p.From.TCP;
  ticket t = topictab->getTicket(n, p.Topics);
  pong reply;
  reply.To = makeEndpoint(pkt.remoteAddr, n->TCP);
  // The pong carries the hash of the ping it answers, which lets the sender match the two.
  reply.ReplyTok.assign(pkt.hash.begin(), pkt.hash.end());
  ticketToPong(t, &reply);
  conn->send(n, reply);
}

Error Network::handleKnownPong(Node* n, const ingressPacket& pkt) {
  log::Trace("Handling known pong", "node", n->ID.TerminalString());
  abortTimedEvent(n, pongTimeout);
  const common::mclock::AbsTime now = clock->Now();
  // The conversion reads pingTopics, so it has to happen before the fields are cleared below.
  auto [t, err] = pongToTicket(now, n->pingTopics, n, pkt);
  if (!err) {
    ticketStore->addTicket(now, record<pong>(&pkt).ReplyTok, std::move(t));
  } else {
    log::Trace("Failed to convert pong to ticket", "err", err);
  }
  // Cleared after a failed conversion as well, since the node did answer and a later ping must be
  // possible.
  n->pingEcho.clear();
  n->pingTopics.clear();
  return err;
}

std::pair<const nodeState*, Error> Network::handleQueryEvent(Node* n, nodeEvent ev,
                                                             const ingressPacket* pkt) {
  bool failed = false;
  switch (static_cast<uint32_t>(ev)) {
    case findnodePacket: {
      // findnode carries a full 64-byte ID while the table is searched by hash; findnodeHash below
      // already brings the hash.
      common::Hash target = crypto::Keccak256Hash(std::span<const uint8_t>(record<findnode>(pkt).Target.data(), 64));
      conn->sendNeighbours(n, tab->closest(target, bucketSize).entries);
      break;
    }
    case neighborsPacket:
      return {n->state, handleNeighboursPacket(n, *pkt)};
    case findnodeHashPacket:
      conn->sendNeighbours(n, tab->closest(record<findnodeHash>(pkt).Target, bucketSize).entries);
      break;
    case topicRegisterPacket: {
      const topicRegister& rec = record<topicRegister>(pkt);
      auto [p, err] = checkTopicRegister(rec);
      // A bad registration is returned as an error and does not count towards the query timeouts.
      if (err) return {n->state, Errorf("bad waiting ticket: {}", err)};
      topictab->useTicket(n, p.TicketSerial, rec.Topics, rec.Idx, p.Expiration, p.WaitPeriods);
      break;
    }
    case topicQueryPacket: {
      const Topic& topic = record<topicQuery>(pkt).Topic;
      std::vector<Node*> entries = topictab->getEntries(topic);
      if (ticketStore->tickets.count(topic) != 0) entries.push_back(&self);
      if (entries.size() > maxTopicAnswer) entries.resize(maxTopicAnswer);
      conn->sendTopicNodes(n, pkt->hash, entries);
      break;
    }
    case topicNodesPacket: {
      const topicNodes& rec = record<topicNodes>(pkt);
      failed = ticketStore->gotTopicNodes(n, rec.Echo, rec.Nodes);
      break;
    }
    case neighboursTimeout:
      if (n->pendingNeighbours) {
        n->pendingNeighbours->reply->TrySend(std::nullopt);
        n->pendingNeighbours.reset();
      }
      failed = true;
      break;
    default:
      return {n->state, errInvalidEvent};
  }
  // The counter rises only for failures, and the limit itself is still tolerated; the next failure
  // exceeds it. Only a known node is moved to contested by this, and entering known sets the count
  // back to zero.
  if (failed && ++n->queryTimeouts > maxFindnodeFailures && n->state == known) {
    return {contested, errTooManyTimeouts};
  }
  return {n->state, Error()};
}

Error Network::handleNeighboursPacket(Node* n, const ingressPacket& pkt) {
  if (!n->pendingNeighbours) return errNoQuery;
  abortTimedEvent(n, neighboursTimeout);
  const neighbors& rec = record<neighbors>(&pkt);
  // One slot per record in the packet, in the same order. A rejected record leaves its slot null,
  // so whoever receives the result must expect null entries.
  std::vector<Node*> result(rec.Nodes.size(), nullptr);
  for (size_t i = 0; i < rec.Nodes.size(); ++i) {
    auto [nn, err] = internNodeFromNeighbours(pkt.remoteAddr, rec.Nodes[i]);
    if (err) {
      log::Debug(fmt::format("invalid neighbour ({}) from {}@{}: {}",
                             common::ip::String(rec.Nodes[i].IP),
                             common::Bytes2Hex(std::span<const uint8_t>(n->ID.data(), 8)),
                             pkt.remoteAddr.String(), err));
      continue;
    }
    result[i] = nn;
    if (nn->state == unknown) transition(nn, verifyinit);
  }
  // The query is moved out before the reply and before startNextQuery, because start() sends
  // nothing while pendingNeighbours is set.
  std::shared_ptr<findnodeQuery> q = std::move(n->pendingNeighbours);
  n->pendingNeighbours.reset();
  q->reply->TrySend(std::move(result));
  startNextQuery(n);
  return Error();
}

std::pair<Node*, Error> Network::internNodeFromNeighbours(const UDPAddr& sender,
                                                          const rpcNode& rn) {
  if (rn.ID == self.ID) return {nullptr, errIsSelf};
  if (rn.UDP <= lowPort) return {nullptr, errLowPort};
  if (Node* n = node(rn.ID)) {
    if (!common::ip::Equal(n->IP, rn.IP) || n->UDP != rn.UDP || n->TCP != rn.TCP) {
      // A known node keeps its address whatever a third node reports. In any other state the
      // reported address and ports replace the stored ones.
      if (n->state == known) {
        return {n, Errorf("metadata mismatch: got {}, want {}", recordText(rn), n->String())};
      }
      n->IP = NewNode(rn.ID, rn.IP, 0, 0).IP;
      n->UDP = rn.UDP;
      n->TCP = rn.TCP;
    }
    return {n, Error()};
  }
  auto [made, err] = nodeFromRPC(sender, rn);
  if (!made) return {nullptr, err};
  // Tested before err because nodeFromRPC can return a node together with an error; a node outside
  // the allowed networks is then reported as such whatever else is wrong with it.
  if (netrestrict && !netrestrict->Contains(made->IP)) return {nullptr, errNotWhitelisted};
  if (err) return {nullptr, err};
  auto owned = std::make_unique<Node>(std::move(*made));
  owned->state = unknown;
  Node* n = owned.get();
  // The map owns the node from here on. The raw pointer stays valid because moving the unique_ptr
  // does not move the node.
  nodes.emplace(n->ID, std::move(owned));
  return {n, Error()};
}

// The ticket is a complete pong datagram that comes back inside the registration. Our own
// signature on it and the hash over its topics tie it to what we issued.
std::pair<pong, Error> Network::checkTopicRegister(const topicRegister& rec) {
  ingressPacket pkt;
  if (Error err = decodePacket(rec.Pong, &pkt)) return {pong{}, err};
  if (pkt.ev != pongPacket) return {pong{}, errNotPong};
  if (pkt.remoteID != self.ID) return {pong{}, errNotSignedByUs};
  // The type check above must come first, since std::get throws if the record is not a pong.
  pong p = std::get<pong>(std::move(pkt.data));
  if (p.TopicHash != topicHash(rec.Topics)) return {pong{}, errTopicHashMismatch};
  // With two topics the valid indices are 0 and 1, and 2 is refused. An empty topic list therefore
  // has no valid index.
  if (rec.Idx >= rec.Topics.size()) return {pong{}, errTopicIndex};
  return {std::move(p), Error()};
}

// True means the query was answered or sent, and the caller may take it off the queue. False means
// it has to stay there until the node can be queried.
bool findnodeQuery::start(Network& net) {
  if (remote->ID == net.self.ID) {
    reply->TrySend(net.tab->closest(target, bucketSize).entries);
    return true;
  }
  if (remote->state->canQuery && !remote->pendingNeighbours) {
    net.conn->sendFindnodeHash(remote, target);
    net.timedEvent(respTimeout, remote, neighboursTimeout);
    // The node shares ownership of the query until the answer or the timeout arrives, so the query
    // must already be held by a shared_ptr.
    remote->pendingNeighbours = shared_from_this();
    return true;
  }
  // Starts verification and leaves the query waiting; once the node becomes known, knownEnter
  // calls startNextQuery and tries it again.
  if (remote->state == unknown) net.transition(remote, verifyinit);
  return false;
}

void Network::startNextQuery(Node* n) {
  if (n->deferredQueries.empty()) return;
  // Only the front query is tried, which keeps the order. It is removed after start() has
  // succeeded, so one that cannot run yet is not lost.
  if (n->deferredQueries.front()->start(*this)) {
    n->deferredQueries.erase(n->deferredQueries.begin());
  }
}

}  // namespace state::p2p::discv5
