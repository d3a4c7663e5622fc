/*
 * Carries messages between a sub-protocol and the connection it shares, and describes a peer as
 * text or JSON. Reads and writes shift message codes by the pipe's offset, and both wait on a
 * channel together with closed, so that shutdown releases a blocked protocol thread. Info gathers
 * the peer's state into a PeerInfo, which MarshalJSON then prints.
 */
#include "p2p/peer.h"

#include "p2p/errors.h"
#include "rlp/io.h"

namespace state::p2p {

namespace chan = common::chan;

std::pair<Msg, Error> protoRW::ReadMsg() {
  Msg msg;
  chan::Case cases[] = {chan::RecvCase(in, &msg), closed.RecvCase(nullptr)};
  chan::SelectResult r = chan::Select(cases);
  // Index 0 is the message channel; a receive from it that is not ok means that channel was
  // closed, which also ends the stream.
  if (r.index != 0 || !r.ok()) return {Msg{}, rlp::ErrEOF};
  // Relies on in carrying only codes from offset up: with offset 16, code 18 becomes 2.
  msg.Code -= offset;
  return {std::move(msg), Error()};
}

Error protoRW::WriteMsg(Msg msg) {
  // Checked before waiting, so a refused code uses up no token and puts no result on werr.
  if (msg.Code >= proto.Length) return newPeerError(errInvalidMsgCode, "not handled");
  msg.meterCap = Cap{proto.Name, proto.Version};
  // Must be taken before the offset is added: code 3 at offset 16 is metered as 3 and written as
  // 19.
  msg.meterCode = msg.Code;
  msg.Code += offset;
  chan::Case cases[] = {wstart.RecvCase(nullptr), closed.RecvCase(nullptr)};
  chan::SelectResult r = chan::Select(cases);
  if (r.index != 0 || !r.ok()) return ErrShuttingDown;
  Error err = w->WriteMsg(std::move(msg));
  // The peer hands out the next token only once it has the result.
  werr->Send(err);
  return err;
}

std::string PeerInfo::MarshalJSON() const {
  // An ordered object prints its members in the order they are assigned, so moving these lines
  // changes the output.
  nlohmann::ordered_json j;
  if (!ENR.empty()) j["enr"] = ENR;
  j["enode"] = Enode;
  j["id"] = ID;
  j["name"] = Name;
  j["caps"] = Caps;
  nlohmann::ordered_json network;
  network["localAddress"] = Network.LocalAddress;
  network["remoteAddress"] = Network.RemoteAddress;
  network["inbound"] = Network.Inbound;
  network["trusted"] = Network.Trusted;
  network["static"] = Network.Static;
  j["network"] = std::move(network);
  // Made an object explicitly, so that a peer without protocols prints {} and not null.
  nlohmann::ordered_json protocols = nlohmann::ordered_json::object();
  for (const auto& [name, info] : Protocols) protocols[name] = info;
  j["protocols"] = std::move(protocols);
  return j.dump();
}

// Call this before starting the thread it counts; otherwise Wait can see zero and return too
// early.
void waitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  n_ += n;
  if (n_ == 0) zero_.notify_all();
}

void waitGroup::Wait() {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [this] { return n_ == 0; });
}

// protoErr is sized from this->running because the parameter of the same name has already been
// moved from. This needs running to stay declared before protoErr, since members are initialised
// in that order.
Peer::Peer(std::shared_ptr<conn> rw, std::map<std::string, std::shared_ptr<protoRW>> running,
           log::LoggerPtr log)
    : rw(std::move(rw)),
      running(std::move(running)),
      log(log ? std::move(log) : log::New()),
      created(common::mclock::Now()),
      protoErr(this->running.size() + 1) {}

void Peer::Disconnect(DiscReason reason) {
  // A plain send would block forever once the loop has ended; the second case is what lets the
  // call return.
  chan::Case cases[] = {chan::SendCase(disc, &reason),
                        chan::RecvCase(closed, static_cast<bool*>(nullptr))};
  chan::Select(cases);
}

std::string Peer::String() const {
  return fmt::format("Peer {} {}", ID().TerminalString(), RemoteAddr().String());
}

PeerInfo Peer::Info() const {
  PeerInfo info;
  for (const Cap& cap : rw->caps) info.Caps.push_back(cap.String());
  info.Enode = rw->node->URLv4();
  info.ID = ID().String();
  info.Name = rw->name;
  if (rw->node->Seq() > 0) info.ENR = rw->node->String();
  info.Network.LocalAddress = LocalAddr().String();
  info.Network.RemoteAddress = RemoteAddr().String();
  info.Network.Inbound = rw->is(inboundConn);
  info.Network.Trusted = rw->is(trustedConn);
  info.Network.Static = rw->is(staticDialedConn);
  for (const auto& [name, proto] : running) {
    nlohmann::ordered_json protoInfo = "unknown";
    if (proto->proto.PeerInfo) {
      protoInfo = proto->proto.PeerInfo(ID());
      if (protoInfo.is_null()) protoInfo = "handshake";
    }
    // Filed under the protocol's own name, not under the key it has in running.
    info.Protocols[proto->proto.Name] = std::move(protoInfo);
  }
  return info;
}

}  // namespace state::p2p
