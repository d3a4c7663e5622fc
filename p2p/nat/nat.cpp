/*
 * Connects the discovery code to the system's network and builds the wrapper that delays discovery
 * until it is needed. AnyWith stores a function that runs discover, which races the UPnP and
 * NAT-PMP searches. The shared values are built once and never freed, so threads still running at
 * exit can read them.
 */
#include "p2p/nat/nat.h"

#include "common/errors/panic.h"
#include "p2p/enode/urlv4.h"
#include "p2p/nat/autodisc.h"
#include "p2p/nat/natpmp.h"
#include "p2p/nat/network.h"
#include "p2p/nat/pmp.h"
#include "p2p/nat/race.h"
#include "p2p/nat/soap.h"
#include "p2p/nat/ssdp.h"
#include "p2p/nat/upnp.h"

namespace state::p2p::nat {

namespace {

const common::ip::IPNet& Fixed(std::string_view cidr) {
  auto [net, err] = common::ip::ParseCIDR(cidr);
  if (err) common::errors::Fatal("nat: " + err.Message());
  return *new common::ip::IPNet(std::move(net));
}

// UPnP and NAT-PMP at once; the first back end found.
InterfacePtr discover(const NetworkPtr& net) {
  // Each task holds its own reference to the network, which therefore lives as long as either task
  // does.
  return FirstFound({[net] { return discoverUPnP(net); }, [net] { return discoverPMP(net); }});
}

}  // namespace

const common::ip::IPNet& lan10() {
  static const common::ip::IPNet& n = Fixed("10.0.0.0/8");
  return n;
}

const common::ip::IPNet& lan176() {
  static const common::ip::IPNet& n = Fixed("172.16.0.0/12");
  return n;
}

const common::ip::IPNet& lan192() {
  static const common::ip::IPNet& n = Fixed("192.168.0.0/16");
  return n;
}

void Init() {
  lan10();
  lan176();
  lan192();
}

NetworkPtr SystemNetwork() {
  // The table is filled inside the static's initializer, which the language runs once even when
  // several threads call at the same time, so no caller sees it half filled.
  static const NetworkPtr& net = *new NetworkPtr([] {
    auto n = std::make_shared<Network>();
    n->search = Search;
    n->describe = FetchDescription;
    n->soap = NewSOAPClient;
    n->pmp = [](const std::array<uint8_t, 4>& gw) { return NewPMPClient(gw); };
    n->interfaces = SystemInterfaces;
    n->resolve = enode::SystemLookupIP;
    n->clock = &common::mclock::System();
    return n;
  }());
  return net;
}

InterfacePtr AnyWith(NetworkPtr net) {
  return std::make_shared<autodisc>("UPnP or NAT-PMP",
                                    [net = std::move(net)] { return discover(net); });
}

InterfacePtr Any() { return AnyWith(anyNetwork()); }

}  // namespace state::p2p::nat
