// Connections to peers as the peer layer sees them: the flags saying how a
// connection came about, the network connection beneath it, the transport
// that carries messages and handshakes, and the protocol handshake.
//
// Nothing in the tool opens a connection; these types hold what a peer
// carries, so tests build them over fake network connections.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/chan/chan.h"
#include "common/context.h"
#include "common/errors/error.h"
#include "crypto/keys.h"
#include "p2p/enode/node.h"
#include "p2p/message.h"
#include "rlp/rlp.h"

namespace state::p2p {

// How a connection came about: a bit set.
class connFlag {
 public:
  constexpr connFlag() = default;
  constexpr explicit connFlag(int32_t v) : v_(v) {}
  constexpr int32_t value() const { return v_; }

  // The names of the set flags in the order trusted, dyndial, staticdial,
  // inbound, joined with "-"; "" when none is set.
  std::string String() const;

  friend constexpr connFlag operator|(connFlag a, connFlag b) { return connFlag(a.v_ | b.v_); }
  friend constexpr bool operator==(connFlag, connFlag) = default;

 private:
  int32_t v_ = 0;
};

inline constexpr connFlag dynDialedConn{1};
inline constexpr connFlag staticDialedConn{2};
inline constexpr connFlag inboundConn{4};
inline constexpr connFlag trustedConn{8};

// A network address: "tcp" and "10.3.58.6:30303".
struct NetAddr {
  std::string Network;
  std::string Address;

  const std::string& String() const { return Address; }
};

// The network connection beneath a peer, as far as the peer layer reads it.
class NetConn {
 public:
  virtual ~NetConn() = default;
  virtual NetAddr LocalAddr() const = 0;
  virtual NetAddr RemoteAddr() const = 0;
};

// Makes outgoing connections to nodes.
class NodeDialer {
 public:
  virtual ~NodeDialer() = default;
  virtual std::pair<std::shared_ptr<NetConn>, Error> Dial(const common::Context& ctx,
                                                          const enode::NodePtr& dest) = 0;
};

// The protocol handshake each side sends first. Values after ID are kept as
// they came, so a later version's additions pass through.
struct protoHandshake {
  uint64_t Version = 0;
  std::string Name;
  std::vector<Cap> Caps;
  uint64_t ListenPort = 0;
  std::vector<uint8_t> ID;  // the 64-byte public key
  std::vector<rlp::RawValue> Rest;
};
RLP_FIELDS(protoHandshake, (Version), (Name), (Caps), (ListenPort), (ID), (Rest, "tail"))

// What carries messages over a network connection, after the encryption and
// protocol handshakes it performs.
class transport : public MsgReadWriter {
 public:
  // The remote public key; dial is the key expected when dialling, none for
  // an inbound connection.
  virtual std::pair<std::optional<crypto::PublicKey>, Error> doEncHandshake(
      const crypto::PrivateKey& prv, const crypto::PublicKey* dial) = 0;
  // Sends ours and returns the remote side's.
  virtual std::pair<protoHandshake, Error> doProtoHandshake(const protoHandshake& our) = 0;
  // Closes the transport; err says why, when there is a reason to send.
  virtual void close(Error err) = 0;
};

// A connection being set up or in use.
struct conn {
  std::shared_ptr<NetConn> fd;
  std::shared_ptr<transport> tr;
  enode::NodePtr node;
  connFlag flags;
  std::shared_ptr<common::chan::Chan<Error>> cont;
  std::vector<Cap> caps;  // the remote side's
  std::string name;       // the remote client's

  bool is(connFlag f) const { return (flags.value() & f.value()) != 0; }

  // The flags' text; then, unless the node ID is all zero, a space and its
  // 64 hex digits; then a space and the remote address.
  // REQUIRES: fd is set.
  std::string String() const;
};

}  // namespace state::p2p
