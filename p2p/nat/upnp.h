// The UPnP back end: port mappings through an Internet Gateway Device's WAN
// IP or WAN PPP connection service (versions 1 and 2), and its discovery.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/ip/ip.h"
#include "p2p/nat/clients.h"
#include "p2p/nat/description.h"
#include "p2p/nat/nat.h"
#include "p2p/nat/network.h"

namespace state::p2p::nat {

// A connection service the discovery accepts, by exact service type, under
// the device type searched.
struct ServiceRow {
  std::string_view deviceType;
  std::string_view serviceType;
  std::string_view name;  // the back end's service name
};

inline constexpr std::string_view kWANConnectionDevice1 =
    "urn:schemas-upnp-org:device:WANConnectionDevice:1";
inline constexpr std::string_view kWANConnectionDevice2 =
    "urn:schemas-upnp-org:device:WANConnectionDevice:2";

inline constexpr std::array<ServiceRow, 5> kServiceRows{{
    {kWANConnectionDevice1, "urn:schemas-upnp-org:service:WANIPConnection:1", "IGDv1-IP1"},
    {kWANConnectionDevice1, "urn:schemas-upnp-org:service:WANPPPConnection:1", "IGDv1-PPP1"},
    {kWANConnectionDevice2, "urn:schemas-upnp-org:service:WANIPConnection:1", "IGDv2-IP1"},
    {kWANConnectionDevice2, "urn:schemas-upnp-org:service:WANIPConnection:2", "IGDv2-IP2"},
    {kWANConnectionDevice2, "urn:schemas-upnp-org:service:WANPPPConnection:1", "IGDv2-PPP1"},
}};

class upnp final : public Interface {
 public:
  // dev: the gateway's root description (its base URL's host is the
  // gateway); net: the interface lister and resolver used to find the local
  // address.
  upnp(RootDevicePtr dev, std::string service, std::shared_ptr<upnpClient> client, NetworkPtr net);

  // Finds the local address first (its error is returned before any
  // request), deletes any mapping of extport and the upper-cased protocol
  // (its result ignored), then adds the mapping: any remote host, the local
  // address, enabled, name as description, lifetime's whole seconds (modulo
  // 2^32).
  Error AddMapping(std::string_view protocol, uint16_t extport, uint16_t intport,
                   std::string_view name, Duration lifetime) override;
  // Deletes the mapping of extport and the upper-cased protocol; intport is
  // not used.
  Error DeleteMapping(std::string_view protocol, uint16_t extport, uint16_t intport) override;
  // The gateway's answer as an address; errBadIP when it is none.
  std::pair<common::ip::IP, Error> ExternalIP() override;
  // "UPNP " and the service name.
  std::string String() const override;

  // The address of this host in the gateway's network: the base URL's host
  // as IPv4 (the resolver's error, or "no IPv4 address for <quoted host>"),
  // then the first interface address with a mask whose network holds it
  // (the lister's errors returned), else "could not find local address in
  // same net as <ip>:<port>".
  std::pair<common::ip::IP, Error> internalAddress() const;

  const std::string& service() const { return service_; }
  const std::shared_ptr<upnpClient>& client() const { return client_; }

 private:
  RootDevicePtr dev_;
  std::string service_;
  std::shared_ptr<upnpClient> client_;
  NetworkPtr net_;
};

// One search: the devices of deviceType in the order found, skipping those
// without a root description; each device's services and those of its
// embedded devices in order, matched exactly against the rows of
// deviceType; a back end for the first whose GetNATRSIPStatus succeeds and
// reports NAT enabled. Null when the search fails or nothing is accepted.
InterfacePtr searchOne(const NetworkPtr& net, std::string_view deviceType);

// The two searches (device types 1 and 2) at once; the first back end found.
InterfacePtr discoverUPnP(const NetworkPtr& net);

}  // namespace state::p2p::nat
