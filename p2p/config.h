// The settings of the peer-to-peer layer (p2p::Config), held by the node
// configuration (node::Config::P2P). The tool starts no peer-to-peer server;
// only the defaults exist.
//
// Every field has a file form (common/toml/value.h): how a configuration file
// carries it, kept as data in kConfigFields, in field order.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/mclock/mclock.h"
#include "common/toml/value.h"
#include "crypto/keys.h"
#include "log/logger.h"
#include "p2p/conn.h"
#include "p2p/discv5/node.h"
#include "p2p/enode/node.h"
#include "p2p/nat/nat.h"
#include "p2p/netutil/netlist.h"
#include "p2p/protocol.h"

namespace state::p2p {

struct Config {
  // The node key; when set, node::Config::NodeKey returns it.
  std::optional<crypto::PrivateKey> PrivateKey;
  int MaxPeers = 0;         // peers connected at once; 0: no networking
  int MaxPendingPeers = 0;  // handshakes at once; 0: the layer's default
  int DialRatio = 0;        // one in DialRatio peers is dialled; 0: the default
  bool NoDiscovery = false;
  bool DiscoveryV5 = false;
  std::string Name;                            // the node name peers see
  std::vector<enode::NodePtr> BootstrapNodes;  // nodes that start discovery
  std::vector<discv5::Node> BootstrapNodesV5;  // nodes that start discovery v5
  std::vector<enode::NodePtr> StaticNodes;     // nodes kept connected
  std::vector<enode::NodePtr> TrustedNodes;    // nodes admitted above MaxPeers
  // The networks peers are restricted to; absent: no restriction.
  std::optional<netutil::Netlist> NetRestrict;
  std::string NodeDatabase;            // path of the node database; "": in memory
  std::vector<Protocol> Protocols;     // offered to every peer
  std::string ListenAddr;              // "host:port" to listen on; ":30303" by default
  nat::InterfacePtr NAT;               // port mapping on the gateway; null: none
  std::shared_ptr<NodeDialer> Dialer;  // null: none given
  bool NoDial = false;                 // accept peers but never dial
  bool EnableMsgEvents = false;
  log::LoggerPtr Logger;                         // null: the root logger
  const common::mclock::Clock* clock = nullptr;  // null: the system clock
};

inline constexpr std::array<common::toml::FieldMark, 21> kConfigFields{{
    {"PrivateKey", common::toml::FileForm::kNever},
    {"MaxPeers", common::toml::FileForm::kAlways},
    {"MaxPendingPeers", common::toml::FileForm::kOptional},
    {"DialRatio", common::toml::FileForm::kOptional},
    {"NoDiscovery", common::toml::FileForm::kAlways},
    {"DiscoveryV5", common::toml::FileForm::kOptional},
    {"Name", common::toml::FileForm::kNever},
    {"BootstrapNodes", common::toml::FileForm::kAlways},
    {"BootstrapNodesV5", common::toml::FileForm::kOptional},
    {"StaticNodes", common::toml::FileForm::kAlways},
    {"TrustedNodes", common::toml::FileForm::kAlways},
    {"NetRestrict", common::toml::FileForm::kOptional},
    {"NodeDatabase", common::toml::FileForm::kOptional},
    {"Protocols", common::toml::FileForm::kNever},
    {"ListenAddr", common::toml::FileForm::kAlways},
    {"NAT", common::toml::FileForm::kOptional},
    {"Dialer", common::toml::FileForm::kNever},
    {"NoDial", common::toml::FileForm::kOptional},
    {"EnableMsgEvents", common::toml::FileForm::kAlways},
    {"Logger", common::toml::FileForm::kOptional},
    {"clock", common::toml::FileForm::kNever},
}};

}  // namespace state::p2p
