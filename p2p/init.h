// The peer layer's start-up values: its traffic meters and peer gauge, its
// padding constants and the name of the file that publishes the node's URL.
// The tool makes no connection: with metrics on, the meters and the gauge are
// registered and stay at zero.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "metrics/gauge.h"
#include "metrics/meter.h"

namespace state::p2p {

struct Metrics {
  std::shared_ptr<metrics::Meter> ingressConnectMeter;  // "p2p/serves"
  std::shared_ptr<metrics::Meter> ingressTrafficMeter;  // "p2p/ingress"
  std::shared_ptr<metrics::Meter> egressConnectMeter;   // "p2p/dials"
  std::shared_ptr<metrics::Meter> egressTrafficMeter;   // "p2p/egress"
  std::shared_ptr<metrics::Gauge> activePeerGauge;      // "p2p/peers"
};

// Zero bytes that pad frames and header fields.
inline constexpr std::array<uint8_t, 300> padSpace{};
inline constexpr std::array<uint8_t, 16> zero16{};

// REQUIRES (both): Init has run.
const Metrics& metricSet();
// The temporary folder ($TMPDIR, else "/tmp") joined with
// "enode_address.tmp", cleaned as a slash-separated path.
const std::string& EnodeAddressFileName();

// The name EnodeAddressFileName takes, from the environment as it is now.
std::string enodeAddressFileName();

// Start-up: registers the meters and the gauge, then fixes
// EnodeAddressFileName; once. The error values are constants.
void Init();

}  // namespace state::p2p
