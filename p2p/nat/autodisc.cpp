/*
 * Puts off the search for a router until the first mapping or address request, then passes
 * requests to the back end found. Those requests go through wait, which runs the search once and
 * turns an empty result into an error. String only looks at the result and never starts a search.
 */
#include "p2p/nat/autodisc.h"

namespace state::p2p::nat {

autodisc::autodisc(std::string what, std::function<InterfacePtr()> doit)
    : what_(std::move(what)), doit_(std::move(doit)) {}

std::pair<InterfacePtr, Error> autodisc::wait() {
  std::call_once(once_, [this] {
    // String does not pass through once_, so this lock is what makes it wait for a running search.
    std::lock_guard lock(mu_);
    found_ = doit_();
  });
  std::lock_guard lock(mu_);
  if (found_ == nullptr) return {nullptr, common::errors::Errorf("no {} router discovered", what_)};
  return {found_, Error()};
}

Error autodisc::AddMapping(std::string_view protocol, uint16_t extport, uint16_t intport,
                           std::string_view name, Duration lifetime) {
  auto [found, err] = wait();
  if (err) return err;
  // wait has released mu_ by now, so a slow gateway does not hold up String.
  return found->AddMapping(protocol, extport, intport, name, lifetime);
}

Error autodisc::DeleteMapping(std::string_view protocol, uint16_t extport, uint16_t intport) {
  auto [found, err] = wait();
  if (err) return err;
  return found->DeleteMapping(protocol, extport, intport);
}

std::pair<common::ip::IP, Error> autodisc::ExternalIP() {
  auto [found, err] = wait();
  if (err) return {{}, err};
  return found->ExternalIP();
}

std::string autodisc::String() const {
  std::lock_guard lock(mu_);
  return found_ != nullptr ? found_->String() : what_;
}

}  // namespace state::p2p::nat
