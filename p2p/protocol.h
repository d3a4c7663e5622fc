// A sub-protocol offered to peers (Protocol) and the entries it adds to the
// local node record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "p2p/enode/node.h"
#include "p2p/enr/entries.h"
#include "p2p/message.h"
#include "rlp/rlp.h"

namespace state::p2p {

class Peer;

// A node-record entry of any kind behind one interface, so that a list holds
// entries of different kinds. It is itself an entry: enr::Record::Set takes
// it as it would the entry it wraps.
class AnyEntry {
 public:
  virtual ~AnyEntry() = default;
  virtual std::string_view ENRKey() const = 0;
  virtual Error EncodeRLP(rlp::Writer& w) const = 0;
};

namespace detail {
template <enr::Entry E>
class entryOf final : public AnyEntry {
 public:
  explicit entryOf(E e) : e_(std::move(e)) {}
  std::string_view ENRKey() const override { return e_.ENRKey(); }
  Error EncodeRLP(rlp::Writer& w) const override { return rlp::Encode(w, e_); }

 private:
  E e_;
};
}  // namespace detail

template <enr::Entry E>
std::shared_ptr<const AnyEntry> MakeEntry(E e) {
  return std::make_shared<detail::entryOf<E>>(std::move(e));
}

struct Protocol {
  std::string Name;
  unsigned Version = 0;
  uint64_t Length = 0;  // message codes the protocol uses
  // Runs the protocol on a peer until it ends; its error ends the peer.
  std::function<Error(Peer& peer, MsgReadWriter& rw)> Run;
  // Optional: information on this node for the protocol.
  std::function<nlohmann::ordered_json()> NodeInfo;
  // Optional: information on a peer; null when the protocol has none yet.
  std::function<nlohmann::ordered_json(const enode::ID& id)> PeerInfo;
  // Optional: nodes worth dialling for this protocol.
  std::shared_ptr<enode::Iterator> DialCandidates;
  // Entries the protocol adds to the local node record.
  std::vector<std::shared_ptr<const AnyEntry>> Attributes;
};

}  // namespace state::p2p
