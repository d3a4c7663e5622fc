// The discovery v5 network: an actor whose one loop thread owns every node
// record, the routing table, the ticket store, the topic table, the node
// database handle and the timed events, and which any other thread reaches
// only through the request channels below.
//
// Per node a state machine verifies remote nodes before they enter the
// routing table and revalidates them afterwards:
//
//   unknown -> verifyinit (we ping) -> verifywait (it pinged us)
//                                   -> remoteverifywait (it answered; we
//                                      give it respTimeout to ping us)
//           -> known -> contested (pushed out of a full bucket; pinged)
//                    -> unresponsive (no pong: left the table)
//
// For every event of a node (a received packet or a timed event) the loop
// calls the handle of the node's state and moves the node with transition;
// a state's enter runs only on a change. Handler errors are logged, never
// fatal.
//
// Choices of this network beyond the wire rules:
//   - a pong is taken only when its ReplyTok is the hash of the ping still
//     outstanding to that node (pingEcho), so an old or replayed pong never
//     verifies a node;
//   - ping, findnode, neighbours, findnodeHash and topicQuery carry the wall
//     clock in seconds + expirationWindow and are dropped once that time has
//     passed; a pong's Expiration is the ticket's issue time, never a
//     deadline;
//   - timed events live in a deadline map (timeoutTimers) served by one
//     mclock::Timer for the earliest deadline, remade when that changes;
//     arming an event again replaces its deadline, so only the newest fires;
//   - a refresh moves its seeds from unknown to verifyinit and looks up our
//     own identifier on a helper thread; there is no periodic refresh;
//   - a topic being advertised sits in the ticket store, so pings carry it;
//     a search sends topicQuery to the closest known nodes and records each
//     in the ticket store's queriesSent.
//
// Lifetimes: nodes stay in `nodes` for the network's life, so the pointers
// the table, the tickets, the topic entries and the queries hold never
// dangle. Close (also run by the destructor) ends the loop, the refresh
// helper and the transport's reader before it returns.
//
// Thread-safety: the caller-side operations (network_ops.cpp) may be called
// from any thread at the same time; everything else runs on the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/chan/chan.h"
#include "common/errors/error.h"
#include "common/mclock/mclock.h"
#include "common/mclock/timer.h"
#include "crypto/keys.h"
#include "p2p/discv5/database.h"
#include "p2p/discv5/node.h"
#include "p2p/discv5/packet.h"
#include "p2p/discv5/table.h"
#include "p2p/discv5/ticket.h"
#include "p2p/discv5/ticket_store.h"
#include "p2p/discv5/topic_table.h"
#include "p2p/discv5/transport.h"
#include "p2p/netutil/netlist.h"

namespace state::p2p::discv5 {

// The timed events, numbered on from the packet types.
inline constexpr nodeEvent pongTimeout = static_cast<nodeEvent>(264);
inline constexpr nodeEvent pingTimeout = static_cast<nodeEvent>(265);
inline constexpr nodeEvent neighboursTimeout = static_cast<nodeEvent>(266);

// "pongTimeout", "pingTimeout", "neighboursTimeout"; "nodeEvent(<n>)" for
// every other value.
std::string String(nodeEvent ev);

inline constexpr int maxFindnodeFailures = 5;
inline constexpr uint16_t lowPort = 1024;
// The most nodes in an answer to a topic query.
inline constexpr size_t maxTopicAnswer = 10;
// Queries a lookup keeps outstanding per reply channel, and the lists that
// channel holds.
inline constexpr int alpha = 3;
// Named for the refresh schedule; this network refreshes on request only.
inline constexpr Duration autoRefreshInterval = std::chrono::hours(1);
inline constexpr Duration bucketRefreshInterval = std::chrono::minutes(1);
inline constexpr int seedCount = 30;
inline constexpr Duration seedMaxAge = std::chrono::hours(5 * 24);
// The most nodes one topic search request queries.
inline constexpr int maxSearchCount = 5;

inline constexpr FixedError errTooManyTimeouts{"too many timeouts"};
inline constexpr FixedError errNotPong{"is not pong packet"};
inline constexpr FixedError errNotSignedByUs{"not signed by us"};
inline constexpr FixedError errTopicHashMismatch{"topic hash mismatch"};
inline constexpr FixedError errTopicIndex{"topic index out of range"};
inline constexpr FixedError errIsSelf{"is self"};
inline constexpr FixedError errLowPort{"low port"};
inline constexpr FixedError errNotWhitelisted{"not contained in netrestrict whitelist"};

class Network;

// One state of the per-node machine. Built once by Init and never freed.
struct nodeState {
  using handleFn = std::pair<const nodeState*, Error> (*)(Network& net, Node* n, nodeEvent ev,
                                                          const ingressPacket* pkt);
  using enterFn = void (*)(Network& net, Node* n);

  std::string name;
  handleFn handle = nullptr;
  enterFn enter = nullptr;  // may be null
  bool canQuery = false;

  const std::string& String() const { return name; }
};

// The seven states; null until Init.
inline const nodeState* unknown = nullptr;
inline const nodeState* verifyinit = nullptr;
inline const nodeState* verifywait = nullptr;
inline const nodeState* remoteverifywait = nullptr;
inline const nodeState* known = nullptr;
inline const nodeState* contested = nullptr;
inline const nodeState* unresponsive = nullptr;

// Builds the seven states (Init calls it).
void initNodeStates();

// The key of a timed event: at most one per event and node.
struct timeoutEvent {
  nodeEvent ev{};
  Node* node = nullptr;
  friend bool operator==(const timeoutEvent&, const timeoutEvent&) = default;
};
struct timeoutEventHash {
  size_t operator()(const timeoutEvent& e) const {
    return std::hash<const void*>()(e.node) * 31 + e.ev;
  }
};

// A list of found nodes; absent when the query failed. Entries are the
// loop's nodes (null for a record that was rejected); only their ID and sha,
// which never change, may be read off the loop.
using nodeList = std::optional<std::vector<Node*>>;
using replyChan = common::chan::Chan<nodeList>;

struct findnodeQuery : std::enable_shared_from_this<findnodeQuery> {
  Node* remote = nullptr;
  common::Hash target;
  // Shared so that a reply that comes after the asker moved on or returned
  // still has somewhere to go. Deliveries never wait.
  std::shared_ptr<replyChan> reply;

  // Asks the remote (the table answers for ourselves) and gives true, or
  // gives false when the remote cannot be asked yet: an unknown remote is
  // then being verified, and the loop defers the query. Loop only.
  bool start(Network& net);
};

struct topicRegisterReq {
  bool add = false;
  Topic topic;
};

struct topicSearchReq {
  Topic topic;
  common::chan::Chan<Node>* found = nullptr;
  common::chan::Chan<bool>* lookup = nullptr;
  Duration delay{0};
};

struct NetworkOptions {
  // The monotonic clock of timers, tickets and lookups; must outlive the
  // network and every timer it armed (up to respTimeout after Close).
  const common::mclock::Clock* clock = &common::mclock::System();
  // Whole seconds of the wall clock, for packet expirations.
  wallClock wall = systemWallSeconds;
  // The random draws of the ticket store and the topic table.
  expRandFunc expRand;
};

class Network {
 public:
  // A running network for the node of key on conn (its local address is
  // ours), with the node database db (may be null) and, when set, the list
  // that neighbours records must fall in. Starts the loop and the
  // transport's reader.
  Network(const crypto::PrivateKey& key, std::shared_ptr<transport> conn,
          std::unique_ptr<nodeDB> db, std::optional<netutil::Netlist> netrestrict,
          NetworkOptions opts = {});
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // ---- Caller side (any thread; network_ops.cpp) ----

  // Closes the transport (every call); the first call then stops the loop
  // and waits for it and the refresh helper. Later calls return at once.
  void Close();
  // The local node's identity.
  Node Self() const;
  // Fills buf with copies of random table nodes; their count (0 when
  // closed).
  int ReadRandomNodes(std::span<Node> buf);
  // Checks every node for completeness, then hands copies to a refresh
  // without waiting for it: "bad bootstrap/fallback node %q (%v)" and
  // nothing handed over at the first incomplete node.
  Error SetFallbackNodes(const std::vector<Node>& nodes);
  // The nodes closest to Keccak-256 of id that a lookup finds (copies).
  std::vector<Node> Lookup(const NodeID& id);
  // The node with id, found by a lookup that stops at the first match.
  std::optional<Node> Resolve(const NodeID& id);
  // Advertises topic until stop delivers a value or is closed, or the
  // network closes.
  void RegisterTopic(const Topic& topic, common::chan::Chan<bool>& stop);
  // One search request per value of period (its delay); when period is
  // closed a last request with delay 0 ends the search. found and lookup
  // must outlive the search.
  void SearchTopic(const Topic& topic, common::chan::Chan<Duration>& period,
                   common::chan::Chan<Node>& found, common::chan::Chan<bool>& lookup);

  // ---- Requests to the loop ----

  // The channel closed when the refresh of seeds is done; `closed` when the
  // network closes first.
  std::shared_ptr<common::chan::Chan<bool>> reqRefresh(std::vector<Node> seeds);
  bool reqQueryFindnode(Node* n, const common::Hash& target, std::shared_ptr<replyChan> reply);
  // Runs f on the loop and waits for it; false, f not run, once closed.
  bool reqTableOp(const std::function<void()>& f);
  // The iterative lookup towards target (loop's nodes, nearest first).
  std::vector<Node*> lookup(const common::Hash& target, bool stopOnMatch);

  // ---- Loop side (state_machine.cpp, network_loop.cpp) ----

  void transition(Node* n, const nodeState* next);
  void timedEvent(Duration d, Node* n, nodeEvent ev);
  void abortTimedEvent(Node* n, nodeEvent ev);
  void ping(Node* n, const UDPAddr& addr);
  void handlePing(Node* n, const ingressPacket& pkt);
  Error handleKnownPong(Node* n, const ingressPacket& pkt);
  std::pair<const nodeState*, Error> handleQueryEvent(Node* n, nodeEvent ev,
                                                      const ingressPacket* pkt);
  Error handleNeighboursPacket(Node* n, const ingressPacket& pkt);
  // The node a neighbours record names. Rejected records give an error and
  // no node, except "metadata mismatch", which gives the unchanged known
  // node beside it.
  std::pair<Node*, Error> internNodeFromNeighbours(const UDPAddr& sender, const rpcNode& rn);
  std::pair<pong, Error> checkTopicRegister(const topicRegister& rec);
  void startNextQuery(Node* n);

  // Runs the node's state's handle and moves the node; logs the error.
  void dispatch(Node* n, nodeEvent ev, const ingressPacket* pkt);
  // A received packet: drops it when from ourselves, expired, or a pong
  // that answers no outstanding ping; otherwise dispatches it to the
  // sender's node, made in state unknown when new.
  void handlePacket(const ingressPacket& pkt);
  // Dispatches every timed event whose deadline has come, earliest first.
  void fireDue();
  // The node with id; null when the network has none.
  Node* node(const NodeID& id);
  // The sender's node, at the address the packet came from: found (and
  // moved there), or made in state unknown.
  Node* internSender(const NodeID& id, const UDPAddr& addr);

  // ---- Record (the loop's; read elsewhere only before start or after the
  // loop ended) ----

  std::unique_ptr<nodeDB> db;
  std::shared_ptr<transport> conn;
  std::optional<netutil::Netlist> netrestrict;

  common::chan::Chan<bool> closed;
  common::chan::Chan<bool> closeReq;
  common::chan::Chan<std::vector<Node>> refreshReq;
  common::chan::Chan<std::shared_ptr<common::chan::Chan<bool>>> refreshResp;
  common::chan::Chan<ingressPacket> read;
  common::chan::Chan<std::shared_ptr<findnodeQuery>> queryReq;
  common::chan::Chan<std::function<void()>> tableOpReq;
  common::chan::Chan<bool> tableOpResp;
  common::chan::Chan<discv5::topicRegisterReq> topicRegisterReq;
  common::chan::Chan<discv5::topicSearchReq> topicSearchReq;

  Node self;
  std::unique_ptr<Table> tab;
  std::unique_ptr<topicTable> topictab;
  std::unique_ptr<discv5::ticketStore> ticketStore;
  std::vector<Node*> nursery;
  std::unordered_map<NodeID, std::unique_ptr<Node>> nodes;
  // Armed timed events: deadline by event, and the events by deadline.
  std::unordered_map<timeoutEvent, std::multimap<common::mclock::AbsTime, timeoutEvent>::iterator,
                     timeoutEventHash>
      timeoutTimers;
  std::multimap<common::mclock::AbsTime, timeoutEvent> deadlines;

  const common::mclock::Clock* clock;
  wallClock wall;

 private:
  void loop();
  void refresh(std::vector<Node> seeds, std::shared_ptr<common::chan::Chan<bool>> done);
  void serveTopicRegister(const discv5::topicRegisterReq& req);
  void serveTopicSearch(const discv5::topicSearchReq& req);
  // Sets the one Timer to the earliest deadline (none when there is none).
  void armTimer();

  std::unique_ptr<common::mclock::Timer> timer_;
  common::mclock::AbsTime timerAt_;
  // The refresh helper's lookup, and the done channels of the refreshes it
  // serves.
  std::thread refreshThread_;
  bool refreshing_ = false;
  std::vector<std::shared_ptr<common::chan::Chan<bool>>> refreshWaiting_;
  common::chan::Chan<bool> refreshDone_;
  std::atomic<bool> closeRequested_{false};
  std::thread loopThread_;
};

}  // namespace state::p2p::discv5
