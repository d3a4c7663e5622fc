#include "p2p/nat/upnp.h"

#include <chrono>

#include "common/errors/quote.h"
#include "p2p/nat/http.h"
#include "p2p/nat/race.h"

namespace state::p2p::nat {

namespace {

using common::errors::Errorf;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

const ServiceRow* MatchRow(std::string_view deviceType, std::string_view serviceType) {
  for (const ServiceRow& row : kServiceRows) {
    if (row.deviceType == deviceType && row.serviceType == serviceType) return &row;
  }
  return nullptr;
}

}  // namespace

upnp::upnp(RootDevicePtr dev, std::string service, std::shared_ptr<upnpClient> client,
           NetworkPtr net)
    : dev_(std::move(dev)),
      service_(std::move(service)),
      client_(std::move(client)),
      net_(std::move(net)) {}

std::pair<common::ip::IP, Error> upnp::internalAddress() const {
  const common::url::URL& base = dev_->URLBase;
  common::ip::IP gw;
  if (auto literal = common::ip::Parse(base.Host)) {
    if (auto v4 = common::ip::To4(*literal)) gw.assign(v4->begin(), v4->end());
  } else {
    auto [ips, err] = net_->resolve(base.Host);
    if (err) return {{}, err};
    for (const common::ip::IP& ip : ips) {
      if (auto v4 = common::ip::To4(ip)) {
        gw.assign(v4->begin(), v4->end());
        break;
      }
    }
  }
  if (gw.empty()) return {{}, Errorf("no IPv4 address for {}", common::errors::Quote(base.Host))};
  auto [ifaces, err] = net_->interfaces();
  if (err) return {{}, err};
  for (const NetInterface& iface : ifaces) {
    if (iface.addrsErr) return {{}, iface.addrsErr};
    for (const IfaceAddr& a : iface.addrs) {
      if (NetworkHolds(a, gw)) return {a.ip, Error()};
    }
  }
  return {{},
          Errorf("could not find local address in same net as {}:{}", common::ip::String(gw),
                 PortOf(base))};
}

Error upnp::AddMapping(std::string_view protocol, uint16_t extport, uint16_t intport,
                       std::string_view name, Duration lifetime) {
  auto [local, err] = internalAddress();
  if (err) return err;
  std::string proto = Upper(protocol);
  DeleteMapping(proto, extport, intport);  // a stale mapping would make the add fail
  auto lease =
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(lifetime).count());
  return client_->AddPortMapping("", extport, proto, intport, common::ip::String(local), true, name,
                                 lease);
}

Error upnp::DeleteMapping(std::string_view protocol, uint16_t extport, uint16_t /*intport*/) {
  return client_->DeletePortMapping("", extport, Upper(protocol));
}

std::pair<common::ip::IP, Error> upnp::ExternalIP() {
  auto [text, err] = client_->GetExternalIPAddress();
  if (err) return {{}, err};
  std::optional<common::ip::IP> ip = common::ip::Parse(text);
  if (!ip) return {{}, errBadIP};
  return {std::move(*ip), Error()};
}

std::string upnp::String() const { return "UPNP " + service_; }

InterfacePtr searchOne(const NetworkPtr& net, std::string_view deviceType) {
  auto [locations, err] = net->search(deviceType);
  if (err) return nullptr;
  for (const std::string& location : locations) {
    std::pair<RootDevicePtr, Error> described = net->describe(location);
    const RootDevicePtr& dev = described.first;
    if (described.second || dev == nullptr) continue;
    InterfacePtr found;
    VisitServices(dev->Root, [&](const Service& s) {
      const ServiceRow* row = MatchRow(deviceType, s.ServiceType);
      if (row == nullptr) return false;
      auto [control, uerr] = ResolveReference(dev->URLBase, s.ControlURL);
      if (uerr) return false;
      std::shared_ptr<upnpClient> client = net->soap(control, s.ServiceType, soapRequestTimeout);
      if (client == nullptr) return false;
      auto [status, serr] = client->GetNATRSIPStatus();
      if (serr || !status.natEnabled) return false;
      found = std::make_shared<upnp>(dev, std::string(row->name), std::move(client), net);
      return true;
    });
    if (found) return found;
  }
  return nullptr;
}

InterfacePtr discoverUPnP(const NetworkPtr& net) {
  return FirstFound({[net] { return searchOne(net, kWANConnectionDevice1); },
                     [net] { return searchOne(net, kWANConnectionDevice2); }});
}

}  // namespace state::p2p::nat
