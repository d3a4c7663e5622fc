// The NAT-PMP back end, the guessing of gateway addresses from the host's
// private networks, and NAT-PMP discovery.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ip/ip.h"
#include "p2p/nat/clients.h"
#include "p2p/nat/ifaces.h"
#include "p2p/nat/nat.h"
#include "p2p/nat/network.h"

namespace state::p2p::nat {

class pmp final : public Interface {
 public:
  pmp(std::array<uint8_t, 4> gw, std::shared_ptr<pmpClient> c);

  // errLifetime for a lifetime <= 0; otherwise a mapping of the lower-cased
  // protocol from intport with extport requested, for lifetime's whole
  // seconds (modulo 2^32). name is not used.
  Error AddMapping(std::string_view protocol, uint16_t extport, uint16_t intport,
                   std::string_view name, Duration lifetime) override;
  // A mapping of the lower-cased protocol from intport with requested port 0
  // and lifetime 0, which removes it.
  Error DeleteMapping(std::string_view protocol, uint16_t extport, uint16_t intport) override;
  // The 4-byte address of the gateway's answer.
  std::pair<common::ip::IP, Error> ExternalIP() override;
  // "NAT-PMP(<gateway>)".
  std::string String() const override;

  const std::array<uint8_t, 4>& gateway() const { return gw_; }

 private:
  std::array<uint8_t, 4> gw_;
  std::shared_ptr<pmpClient> c_;
};

// The candidate gateways: for each interface address with a mask in lan10,
// lan176 or lan192, the network address with the lowest bit set, in order,
// repeats kept. A listing failure gives none; an interface whose addresses
// could not be listed ends the list there.
std::vector<std::array<uint8_t, 4>> guessGateways(const InterfaceLister& interfaces);

// One probe per candidate at once, each asking for the external address;
// the first that answers within pmpDiscoveryWindow (on net's clock) gives
// the back end. Every probe is cancelled when discovery ends. No candidates:
// null at once.
InterfacePtr discoverPMP(const NetworkPtr& net);

}  // namespace state::p2p::nat
