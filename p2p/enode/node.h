// Nodes: a peer-to-peer node made from a verified record, its accessors and
// its two text forms ("enode://" node URLs and "enr:" records in base64).
//
// A node is made only by New (directly, or through Parse, ParseV4 and NewV4)
// and never changed afterwards; it is shared as a NodePtr. Every accessor
// reads the node's own copy of the record.
//
// Thread-safety: nodes are immutable and may be shared between threads.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"
#include "common/ip/ip.h"
#include "crypto/keys.h"
#include "p2p/enode/id.h"
#include "p2p/enr/record.h"

namespace state::p2p::enode {

class Node;
using NodePtr = std::shared_ptr<const Node>;

class Node {
 public:
  // An empty node: no record, a zero ID. Only the target of UnmarshalText.
  Node() = default;

  const enode::ID& ID() const { return id_; }
  uint64_t Seq() const { return r_.Seq(); }
  template <class E>
  Error Load(E&& e) const {
    return r_.Load(std::forward<E>(e));
  }
  // A copy of the record: the caller may change it without touching the node.
  enr::Record Record() const { return r_; }

  // The "ip" entry when it holds 4 bytes, else the "ip6" entry when it holds
  // 16, else no address (empty).
  common::ip::IP IP() const;
  // The "udp" and "tcp" entries; 0 when missing or unreadable.
  int UDP() const;
  int TCP() const;
  // The "secp256k1" entry as a key; none when missing or not a point.
  std::optional<crypto::PublicKey> Pubkey() const;
  // No address.
  bool Incomplete() const;
  // The first of: "missing IP address", "missing UDP port", "invalid IP
  // (multicast/unspecified)", the error of loading the key. A TCP port is
  // not required.
  Error ValidateComplete() const;

  // A node without an "id" (or an empty one) that has a "secp256k1" entry
  // and no signature, or an empty one, was made from a node URL and prints
  // as URLv4(); every other node as "enr:" and its signed encoding in
  // URL-safe base64 without padding.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // Parse(ValidSchemes(), text) into this node; unchanged on failure.
  Error UnmarshalText(std::string_view text);

  // "enode://" + the node part + "@" + address ":" TCP port (IPv6 in
  // brackets) + "?discport=" UDP port when it differs; only "enode://" and
  // the node part without an address. The node part is the 128 hex digits
  // of the key's X || Y, or "<id>.<node ID in hex>" when there is no key.
  std::string URLv4() const;

 private:
  friend std::pair<NodePtr, Error> New(const enr::IdentityScheme& validSchemes, enr::Record r);

  enr::Record r_;
  enode::ID id_;
};

// Verifies r's own signature through validSchemes (its error), then makes
// the node, its ID the first 32 bytes of validSchemes.NodeAddr: a shorter
// address fails with "invalid node ID length <n>, need 32".
std::pair<NodePtr, Error> New(const enr::IdentityScheme& validSchemes, enr::Record r);

// A source of nodes. Nothing here implements it.
class Iterator {
 public:
  virtual ~Iterator() = default;
  virtual void Close() = 0;
  virtual bool Next() = 0;
  virtual NodePtr Node() const = 0;
};

}  // namespace state::p2p::enode
