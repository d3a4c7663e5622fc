// Port mapping on the network's NAT gateway: the Interface every back end
// implements (UPnP in upnp.h, NAT-PMP in pmp.h), the wrapper that finds
// either kind of gateway on first use (Any), and the package's fixed values.
//
// Making a wrapper sends nothing: the network is reached only by the first
// AddMapping, DeleteMapping or ExternalIP.
//
// Thread-safety: every Interface may be used from many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"
#include "common/ip/cidr.h"
#include "common/ip/ip.h"
#include "common/mclock/mclock.h"

namespace state::p2p::nat {

using common::errors::Error;
using common::errors::FixedError;
using common::mclock::Duration;

inline constexpr FixedError errLifetime{"lifetime must not be <= 0"};
inline constexpr FixedError errBadIP{"bad IP in response"};

// The HTTP time-out (connection, read and write) of every SOAP request to a
// gateway's connection service.
inline constexpr Duration soapRequestTimeout = std::chrono::seconds(3);
// How long NAT-PMP discovery waits for any candidate gateway to answer.
inline constexpr Duration pmpDiscoveryWindow = std::chrono::seconds(1);

class Interface {
 public:
  virtual ~Interface() = default;

  // Maps extport on the gateway to intport of this host for lifetime. The
  // protocol is "tcp" or "udp" in either case; name describes the mapping to
  // the gateway.
  virtual Error AddMapping(std::string_view protocol, uint16_t extport, uint16_t intport,
                           std::string_view name, Duration lifetime) = 0;
  virtual Error DeleteMapping(std::string_view protocol, uint16_t extport, uint16_t intport) = 0;
  // The gateway's external address.
  virtual std::pair<common::ip::IP, Error> ExternalIP() = 0;
  // A short text naming the back end.
  virtual std::string String() const = 0;
};

using InterfacePtr = std::shared_ptr<Interface>;

// A new wrapper that discovers a UPnP or NAT-PMP gateway on first use,
// through the system's network (SystemNetwork in network.h). Each call makes
// an independent wrapper; making one sends nothing.
InterfacePtr Any();

// The private networks 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16: the
// local networks that may hold a NAT-PMP gateway.
const common::ip::IPNet& lan10();
const common::ip::IPNet& lan176();
const common::ip::IPNet& lan192();

// Start-up, before node's: parses the three private networks. Later calls
// do nothing.
void Init();

}  // namespace state::p2p::nat
