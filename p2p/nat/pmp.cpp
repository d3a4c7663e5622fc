/*
 * Translates port mappings into client requests and finds a gateway to send them to. discoverPMP
 * takes candidates from guessGateways, runs one probe for each through FirstFound and then sets
 * the cancel flag they share, so that losing probes stop waiting. The back end it returns holds
 * the winning probe's client and uses it for later requests.
 */
#include "p2p/nat/pmp.h"

#include <atomic>
#include <chrono>

#include "p2p/nat/race.h"

namespace state::p2p::nat {

namespace {

// Changes only ASCII letters, whatever the locale; the client matches "tcp" and "udp" exactly.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool Private(std::span<const uint8_t> ip) {
  return lan10().Contains(ip) || lan176().Contains(ip) || lan192().Contains(ip);
}

}  // namespace

pmp::pmp(std::array<uint8_t, 4> gw, std::shared_ptr<pmpClient> c) : gw_(gw), c_(std::move(c)) {}

Error pmp::AddMapping(std::string_view protocol, uint16_t extport, uint16_t intport,
                      std::string_view /*name*/, Duration lifetime) {
  if (lifetime <= Duration::zero()) return errLifetime;
  auto seconds =
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(lifetime).count());
  return c_->AddPortMapping(Lower(protocol), intport, extport, seconds, nullptr);
}

Error pmp::DeleteMapping(std::string_view protocol, uint16_t /*extport*/, uint16_t intport) {
  return c_->AddPortMapping(Lower(protocol), intport, 0, 0, nullptr);
}

std::pair<common::ip::IP, Error> pmp::ExternalIP() {
  auto [addr, err] = c_->GetExternalAddress(nullptr);
  if (err) return {{}, err};
  return {common::ip::IP(addr.begin(), addr.end()), Error()};
}

std::string pmp::String() const { return "NAT-PMP(" + common::ip::String(gw_) + ")"; }

std::vector<std::array<uint8_t, 4>> guessGateways(const InterfaceLister& interfaces) {
  std::vector<std::array<uint8_t, 4>> out;
  auto [ifaces, err] = interfaces();
  if (err) return out;
  for (const NetInterface& iface : ifaces) {
    if (iface.addrsErr) return out;
    for (const IfaceAddr& a : iface.addrs) {
      if (a.mask.empty() || !Private(a.ip)) continue;
      std::optional<common::ip::IP> net = Mask(a.ip, a.mask);
      if (!net) continue;
      std::optional<std::array<uint8_t, 4>> v4 = common::ip::To4(*net);
      if (!v4) continue;
      (*v4)[3] |= 1;
      out.push_back(*v4);
    }
  }
  return out;
}

InterfacePtr discoverPMP(const NetworkPtr& net) {
  std::vector<std::array<uint8_t, 4>> gws = guessGateways(net->interfaces);
  if (gws.empty()) return nullptr;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<Task> probes;
  for (const auto& gw : gws) {
    // Captures by value, because a losing probe may still be running after discoverPMP has
    // returned.
    probes.push_back([net, gw, cancel]() -> InterfacePtr {
      std::shared_ptr<pmpClient> c = net->pmp(gw);
      if (c == nullptr) return nullptr;
      auto [addr, err] = c->GetExternalAddress(cancel);
      if (err) return nullptr;
      return std::make_shared<pmp>(gw, std::move(c));
    });
  }
  InterfacePtr found = FirstFound(std::move(probes), Window{net->clock, pmpDiscoveryWindow});
  // Set whether or not a gateway was found; the release pairs with the acquire load in the
  // client's request loop.
  cancel->store(true, std::memory_order_release);
  return found;
}

}  // namespace state::p2p::nat
