// The gateway clients the back ends speak through: the actions used of a
// UPnP connection service (upnpClient, made by soap.h) and the requests of a
// NAT-PMP gateway (pmpClient, made by natpmp.h). Tests put recording fakes in
// their place.
//
// Thread-safety: implementations may be called from many threads at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::p2p::nat {

using common::errors::Error;

// The standard actions of an Internet Gateway Device's WAN IP or WAN PPP
// connection service, with the arguments of the same names.
class upnpClient {
 public:
  virtual ~upnpClient() = default;

  virtual Error AddPortMapping(std::string_view remoteHost, uint16_t externalPort,
                               std::string_view protocol, uint16_t internalPort,
                               std::string_view internalClient, bool enabled,
                               std::string_view description, uint32_t leaseSeconds) = 0;
  virtual Error DeletePortMapping(std::string_view remoteHost, uint16_t externalPort,
                                  std::string_view protocol) = 0;
  virtual std::pair<std::string, Error> GetExternalIPAddress() = 0;

  struct RSIPStatus {
    bool rsipAvailable = false;
    bool natEnabled = false;
  };
  virtual std::pair<RSIPStatus, Error> GetNATRSIPStatus() = 0;
};

// Set by whoever no longer needs a request's answer; the request then ends
// soon with an error. Null: never cancelled.
using Cancel = std::shared_ptr<const std::atomic<bool>>;

// The requests of a NAT-PMP gateway.
class pmpClient {
 public:
  virtual ~pmpClient() = default;

  virtual std::pair<std::array<uint8_t, 4>, Error> GetExternalAddress(const Cancel& cancel) = 0;
  // Asks for protocol ("tcp" or "udp") from internalPort to be mapped to
  // requestedExternalPort for lifetimeSeconds; lifetime 0 with requested
  // port 0 removes the mapping. The gateway's answer is checked, not kept.
  virtual Error AddPortMapping(std::string_view protocol, uint16_t internalPort,
                               uint16_t requestedExternalPort, uint32_t lifetimeSeconds,
                               const Cancel& cancel) = 0;
};

}  // namespace state::p2p::nat
