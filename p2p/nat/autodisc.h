// The wrapper Any makes: a back end found by one discovery run on first use.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "p2p/nat/nat.h"

namespace state::p2p::nat {

class autodisc final : public Interface {
 public:
  // what names what is sought ("UPnP or NAT-PMP"); doit finds a back end or
  // gives null.
  autodisc(std::string what, std::function<InterfacePtr()> doit);

  // Each waits for discovery (below), then forwards to the back end found.
  Error AddMapping(std::string_view protocol, uint16_t extport, uint16_t intport,
                   std::string_view name, Duration lifetime) override;
  Error DeleteMapping(std::string_view protocol, uint16_t extport, uint16_t intport) override;
  std::pair<common::ip::IP, Error> ExternalIP() override;
  // The back end's text once found, else what. Waits while discovery runs.
  std::string String() const override;

 private:
  // The first caller runs doit under mu_, callers meanwhile wait for it,
  // later ones do not. The back end, or "no <what> router discovered" on
  // every call once discovery found nothing: it is never repeated.
  std::pair<InterfacePtr, Error> wait();

  const std::string what_;
  std::once_flag once_;
  std::function<InterfacePtr()> doit_;
  mutable std::mutex mu_;  // held while doit runs
  InterfacePtr found_;     // under mu_; written only by the discovery run
};

}  // namespace state::p2p::nat
