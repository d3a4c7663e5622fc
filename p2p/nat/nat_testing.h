// Fakes of everything discovery and the back ends reach: gateway clients
// that record their calls, and a Network made of tables (search answers,
// descriptions, clients per control URL and per gateway, interfaces, host
// names) that counts what it was asked. Nothing here touches the network.
#pragma once

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ip/ip.h"
#include "common/mclock/mclock.h"
#include "p2p/nat/clients.h"
#include "p2p/nat/description.h"
#include "p2p/nat/ifaces.h"
#include "p2p/nat/network.h"

namespace state::p2p::nat::testing {

// A latch: Wait blocks until Open.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  // Waits until Open or until cancel is set (checked every millisecond).
  bool WaitOrCancel(const Cancel& cancel) {
    std::unique_lock lock(mu_);
    while (!open_) {
      if (cancel != nullptr && cancel->load()) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Calls in the order made, as texts such as "DeletePortMapping(,30303,UDP)".
class CallLog {
 public:
  void Add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

class FakeUPnPClient final : public upnpClient {
 public:
  upnpClient::RSIPStatus status{false, true};
  Error statusErr;
  std::string externalIP = "203.0.113.9";
  Error err;  // of the mapping and address actions
  CallLog log;

  Error AddPortMapping(std::string_view remoteHost, uint16_t externalPort,
                       std::string_view protocol, uint16_t internalPort,
                       std::string_view internalClient, bool enabled, std::string_view description,
                       uint32_t leaseSeconds) override {
    log.Add(fmt::format("AddPortMapping({},{},{},{},{},{},{},{})", remoteHost, externalPort,
                        protocol, internalPort, internalClient, enabled, description,
                        leaseSeconds));
    return err;
  }
  Error DeletePortMapping(std::string_view remoteHost, uint16_t externalPort,
                          std::string_view protocol) override {
    log.Add(fmt::format("DeletePortMapping({},{},{})", remoteHost, externalPort, protocol));
    return err;
  }
  std::pair<std::string, Error> GetExternalIPAddress() override {
    log.Add("GetExternalIPAddress()");
    return {externalIP, err};
  }
  std::pair<RSIPStatus, Error> GetNATRSIPStatus() override {
    log.Add("GetNATRSIPStatus()");
    return {status, statusErr};
  }
};

class FakePMPClient final : public pmpClient {
 public:
  std::array<uint8_t, 4> external{203, 0, 113, 7};
  Error err;
  std::shared_ptr<Gate> gate;          // when set, address requests wait for it (or for cancel)
  std::atomic<bool> sawCancel{false};  // a request ended because of its cancel flag
  std::shared_ptr<Gate> destroyed;     // opened by the destructor when set
  CallLog log;

  ~FakePMPClient() override {
    if (destroyed) destroyed->Open();
  }

  std::pair<std::array<uint8_t, 4>, Error> GetExternalAddress(const Cancel& cancel) override {
    log.Add("GetExternalAddress()");
    if (gate != nullptr && !gate->WaitOrCancel(cancel)) {
      sawCancel = true;
      return {{}, common::errors::New("cancelled")};
    }
    return {external, err};
  }
  Error AddPortMapping(std::string_view protocol, uint16_t internalPort,
                       uint16_t requestedExternalPort, uint32_t lifetimeSeconds,
                       const Cancel&) override {
    log.Add(fmt::format("AddPortMapping({},{},{},{})", protocol, internalPort,
                        requestedExternalPort, lifetimeSeconds));
    return err;
  }
};

// A clock for one test that is never freed: timer threads may still sleep
// on it after the test.
inline common::mclock::ManualClock* NewTestClock() {
  static std::vector<common::mclock::ManualClock*>* kept =
      new std::vector<common::mclock::ManualClock*>();
  static std::mutex mu;
  std::lock_guard lock(mu);
  kept->push_back(new common::mclock::ManualClock());
  return kept->back();
}

// A Network of tables. Make one with std::make_shared, fill the tables, then
// call Make; a table must not change while discovery runs. The network made
// shares the tables, so tasks that outlive a test find them still there.
struct FakeNetwork : std::enable_shared_from_this<FakeNetwork> {
  struct SearchAnswer {
    std::vector<std::string> locations;
    Error err;
    std::shared_ptr<Gate> gate;  // when set, the search waits for it
  };
  std::map<std::string, SearchAnswer> searches;             // by device type
  std::map<std::string, RootDevicePtr> descriptions;        // by location; missing: an error
  std::map<std::string, std::shared_ptr<upnpClient>> soap;  // by control URL
  // A client per gateway, made anew on each call; missing: a failing client.
  std::map<std::array<uint8_t, 4>, std::function<std::shared_ptr<pmpClient>()>> pmp;
  std::vector<NetInterface> ifaces;
  Error ifacesErr;
  std::map<std::string, std::vector<common::ip::IP>> hosts;
  common::mclock::ManualClock* clock = NewTestClock();

  CallLog log;  // every question asked, in order: "search <type>", "describe <loc>", ...

  NetworkPtr Make() {
    auto n = std::make_shared<Network>();
    std::shared_ptr<FakeNetwork> self = shared_from_this();
    n->search = [this, self](std::string_view type) -> std::pair<std::vector<std::string>, Error> {
      log.Add("search " + std::string(type));
      auto it = searches.find(std::string(type));
      if (it == searches.end()) return {{}, Error()};
      if (it->second.gate) it->second.gate->Wait();
      return {it->second.locations, it->second.err};
    };
    n->describe = [this, self](std::string_view loc) -> std::pair<RootDevicePtr, Error> {
      log.Add("describe " + std::string(loc));
      auto it = descriptions.find(std::string(loc));
      if (it == descriptions.end()) return {nullptr, common::errors::New("no description")};
      return {it->second, Error()};
    };
    n->soap = [this, self](const common::url::URL& control, std::string_view type,
                           Duration timeout) -> std::shared_ptr<upnpClient> {
      log.Add(fmt::format("soap {} {} {}ms", control.String(), type,
                          std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
      auto it = soap.find(control.String());
      return it == soap.end() ? nullptr : it->second;
    };
    n->pmp = [this, self](const std::array<uint8_t, 4>& gw) -> std::shared_ptr<pmpClient> {
      log.Add("pmp " + common::ip::String(gw));
      auto it = pmp.find(gw);
      if (it != pmp.end()) return it->second();
      auto failing = std::make_shared<FakePMPClient>();
      failing->err = common::errors::New("no gateway");
      return failing;
    };
    n->interfaces = [this, self]() -> std::pair<std::vector<NetInterface>, Error> {
      log.Add("interfaces");
      return {ifaces, ifacesErr};
    };
    n->resolve = [this,
                  self](std::string_view host) -> std::pair<std::vector<common::ip::IP>, Error> {
      log.Add("resolve " + std::string(host));
      auto it = hosts.find(std::string(host));
      if (it == hosts.end()) return {{}, common::errors::New("lookup failed")};
      return {it->second, Error()};
    };
    n->clock = clock;
    return n;
  }
};

// An interface address from "a.b.c.d/len" (or IPv6): the address as written
// (host bits kept) and the prefix's mask at the address's length.
inline IfaceAddr Addr(std::string_view cidr) {
  size_t slash = cidr.find('/');
  IfaceAddr a;
  a.ip = *common::ip::Parse(cidr.substr(0, slash));
  if (slash == std::string_view::npos) return a;
  int bits = std::stoi(std::string(cidr.substr(slash + 1)));
  a.mask.assign(a.ip.size(), 0);
  for (int i = 0; i < bits; ++i) a.mask[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return a;
}

// A root description with one device holding the services (type, control
// URL), based at base.
inline RootDevicePtr OneDevice(std::string_view base,
                               std::vector<std::pair<std::string, std::string>> services,
                               std::vector<Device> embedded = {}) {
  auto r = std::make_shared<RootDevice>();
  r->URLBase = common::url::Parse(base).first;
  r->Root.DeviceType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
  for (auto& [type, control] : services) r->Root.Services.push_back({type, "", control});
  r->Root.Devices = std::move(embedded);
  return r;
}

}  // namespace state::p2p::nat::testing
