/*
 * Keeps the start-up values in one heap object behind a single pointer: Init fills it and the
 * accessors read through it unchecked, so Init must come first.
 */
#include "p2p/init.h"

#include <stdlib.h>

#include "internal/debug/expand_home.h"

namespace state::p2p {

namespace {

// Never destroyed: read until exit.
struct Values {
  Metrics metrics;
  std::string enodeAddressFileName;
};
const Values* values = nullptr;

}  // namespace

const Metrics& metricSet() { return values->metrics; }

const std::string& EnodeAddressFileName() { return values->enodeAddressFileName; }

std::string enodeAddressFileName() {
  const char* tmp = getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  // A trailing slash in TMPDIR doubles up here, as in "/var/tmp//enode_address.tmp", and cleaning
  // makes it one.
  return internal::debug::CleanPath(dir + "/enode_address.tmp");
}

void Init() {
  if (values != nullptr) return;
  auto* v = new Values();
  v->metrics.ingressConnectMeter = metrics::NewRegisteredMeter("p2p/serves");
  v->metrics.ingressTrafficMeter = metrics::NewRegisteredMeter("p2p/ingress");
  v->metrics.egressConnectMeter = metrics::NewRegisteredMeter("p2p/dials");
  v->metrics.egressTrafficMeter = metrics::NewRegisteredMeter("p2p/egress");
  v->metrics.activePeerGauge = metrics::NewRegisteredGauge("p2p/peers");
  v->enodeAddressFileName = enodeAddressFileName();
  // Set last, so a non-null pointer means that each field above is filled.
  values = v;
}

}  // namespace state::p2p
