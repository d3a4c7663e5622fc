// A connected peer (Peer), the message pipe of one sub-protocol running on it
// (protoRW) and the record that describes a peer (PeerInfo).
//
// Peers are made by the connection server, which this system does not have:
// a Peer is built over a conn and the pipes of its running protocols, and its
// event feed is never sent on.
//
// Thread-safety: Disconnect may be called from any thread; a protoRW is used
// by one protocol thread, its writes serialised by the tokens the peer hands
// out on wstart.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/chan/chan.h"
#include "common/mclock/mclock.h"
#include "event/feed.h"
#include "log/logger.h"
#include "p2p/conn.h"
#include "p2p/message.h"
#include "p2p/peer_error.h"
#include "p2p/protocol.h"

namespace state::p2p {

// The events a peer reports (the server's business; none is made here).
struct PeerEvent;

// The pipe of one running protocol on one peer. Codes on the shared
// connection start at offset; the protocol sees its own from 0.
class protoRW final : public MsgReadWriter {
 public:
  // REQUIRES: the peer's channels outlive the pipe.
  protoRW(Protocol proto, uint64_t offset, common::chan::RecvOnly<bool> closed,
          common::chan::RecvOnly<bool> wstart, common::chan::Chan<Error>* werr,
          std::shared_ptr<MsgWriter> w)
      : proto(std::move(proto)),
        closed(closed),
        wstart(wstart),
        werr(werr),
        offset(offset),
        w(std::move(w)) {}

  // The next message of this protocol, its code made relative; once the peer
  // has shut down, an empty message and rlp::ErrEOF.
  std::pair<Msg, Error> ReadMsg() override;
  // A code outside the protocol gives "invalid message code: not handled"
  // and writes nothing. Otherwise the message is metered under the protocol,
  // moved to the shared codes and written once a write token arrives; the
  // result goes back to the peer on werr and is returned. A peer that shut
  // down first gives ErrShuttingDown.
  Error WriteMsg(Msg msg) override;

  Protocol proto;
  common::chan::Chan<Msg> in;             // incoming messages of this protocol
  common::chan::RecvOnly<bool> closed;    // closed when the peer shuts down
  common::chan::RecvOnly<bool> wstart;    // one token per write
  common::chan::Chan<Error>* const werr;  // each write's result, to the peer
  const uint64_t offset;
  std::shared_ptr<MsgWriter> w;  // the connection
};

// How a peer is connected, in PeerInfo.
struct PeerNetwork {
  std::string LocalAddress;
  std::string RemoteAddress;
  bool Inbound = false;
  bool Trusted = false;
  bool Static = false;
};

// What a peer is and runs.
struct PeerInfo {
  std::string ENR;  // the record's text when its sequence number is above 0
  std::string Enode;
  std::string ID;  // 64 hex digits
  std::string Name;
  std::vector<std::string> Caps;  // "<name>/<version>"
  PeerNetwork Network;
  std::map<std::string, nlohmann::ordered_json> Protocols;

  // One compact JSON object: "enr" (left out when empty), "enode", "id",
  // "name", "caps", "network" {"localAddress", "remoteAddress", "inbound",
  // "trusted", "static"}, "protocols" (members by name).
  std::string MarshalJSON() const;
};

// Counts the threads a peer runs, so that shutting down can wait for them.
class waitGroup {
 public:
  void Add(int n);
  void Done() { Add(-1); }
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int n_ = 0;
};

class Peer {
 public:
  // A peer on rw running the protocols of running, keyed by protocol name;
  // their pipes take this peer's closed channel. A null log writes through
  // a child of the root logger. created is now.
  Peer(std::shared_ptr<conn> rw, std::map<std::string, std::shared_ptr<protoRW>> running,
       log::LoggerPtr log);
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  const enode::ID& ID() const { return rw->node->ID(); }
  const enode::NodePtr& Node() const { return rw->node; }
  const std::string& Name() const { return rw->name; }
  const std::vector<Cap>& Caps() const { return rw->caps; }
  NetAddr RemoteAddr() const { return rw->fd->RemoteAddr(); }
  NetAddr LocalAddr() const { return rw->fd->LocalAddr(); }
  bool Inbound() const { return rw->is(inboundConn); }
  log::Logger& Log() const { return *log; }

  // Offers reason to the peer's loop; returns once the loop has taken it or
  // the peer has shut down, whichever comes first.
  void Disconnect(DiscReason reason);

  // "Peer <first 8 bytes of the ID in hex> <remote address>".
  std::string String() const;

  // Capabilities in order, the node's URL, ID and record, the addresses and
  // flags, and per running protocol its PeerInfo callback's result, or
  // "handshake" when it gives none, or "unknown" when it has no callback.
  PeerInfo Info() const;

  std::shared_ptr<conn> rw;
  std::map<std::string, std::shared_ptr<protoRW>> running;
  log::LoggerPtr log;
  common::mclock::AbsTime created;
  waitGroup wg;
  common::chan::Chan<Error> protoErr;  // one slot per protocol, and one more
  common::chan::Chan<bool> closed;     // closed at shutdown
  common::chan::Chan<DiscReason> disc;
  event::Feed<PeerEvent>* events = nullptr;
};

}  // namespace state::p2p
