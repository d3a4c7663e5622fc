// Everything of the outside world that discovery and the back ends reach:
// the UPnP device search, the description fetch, the SOAP client made per
// service, the NAT-PMP client made per gateway, the interface lister, the
// host-name resolver and the clock of the discovery window. SystemNetwork
// wires the real ones; tests hand AnyWith fakes, so that no test sends a
// search or probes a guessed gateway.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/ip/ip.h"
#include "common/mclock/mclock.h"
#include "common/url/url.h"
#include "p2p/nat/clients.h"
#include "p2p/nat/description.h"
#include "p2p/nat/ifaces.h"
#include "p2p/nat/nat.h"

namespace state::p2p::nat {

struct Network {
  // The description locations of the devices of a type on the local
  // network, in the order they answered; an error when no search could be
  // made.
  std::function<std::pair<std::vector<std::string>, Error>(std::string_view deviceType)> search;
  // The root description at a location.
  std::function<std::pair<RootDevicePtr, Error>(std::string_view location)> describe;
  // A client of the connection service of that type at its control URL.
  std::function<std::shared_ptr<upnpClient>(const common::url::URL& control,
                                            std::string_view serviceType, Duration timeout)>
      soap;
  // A NAT-PMP client bound to the gateway, with the client's own time-out.
  std::function<std::shared_ptr<pmpClient>(const std::array<uint8_t, 4>& gateway)> pmp;
  InterfaceLister interfaces;
  // The addresses of a host name.
  std::function<std::pair<std::vector<common::ip::IP>, Error>(std::string_view host)> resolve;
  // Times the NAT-PMP discovery window. A timer's thread ends only when its
  // sleep does, so the clock must outlive the window's timers; the system
  // clock always does.
  const common::mclock::Clock* clock = nullptr;
};

using NetworkPtr = std::shared_ptr<const Network>;

// SSDP search, HTTP descriptions and SOAP over cpp-httplib, libnatpmp with
// the gateway forced, getifaddrs, the system resolver and the system clock.
// One value shared by every caller.
NetworkPtr SystemNetwork();

// A discovering wrapper (as Any) over net.
InterfacePtr AnyWith(NetworkPtr net);

// The network Any() discovers through. Tests point it at a recording
// network; change it only while no Any() runs.
inline NetworkPtr (*anyNetwork)() = SystemNetwork;

}  // namespace state::p2p::nat
