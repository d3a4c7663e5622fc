// Lists of IP networks: the networks peers are restricted to, and the fixed
// LAN and special-purpose lists behind the relay checks (net.h).
//
// A list keeps its networks in the order they were added; it may hold
// overlapping or repeated ones, and a lookup tests every network. In a
// configuration document it is a list of CIDR texts.
//
// Thread-safety: const use from many threads is safe; changes need one
// owner.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/ip/cidr.h"
#include "common/toml/value.h"

namespace state::p2p::netutil {

using common::errors::Error;

class Netlist {
 public:
  // Appends the network of a CIDR text (host bits cleared). For lists fixed
  // in the program: a text that does not parse ends the process with the
  // parser's error.
  void Add(std::string_view cidr);

  // True when a network of the list holds ip (an IPv4 address in either
  // form).
  bool Contains(std::span<const uint8_t> ip) const;

  // The networks as CIDR texts, in order. The error is always empty.
  std::pair<common::toml::Value, Error> MarshalTOML() const;
  // Hands decode an empty value, which it fills with a list of texts (its
  // error, or "toml: : want list, have ..." for anything else, is returned
  // with the list untouched). Each text is then appended after the networks
  // already held, until the first that does not parse: its error is
  // returned, the ones before it kept.
  Error UnmarshalTOML(const common::toml::Decode& decode);

  const std::vector<common::ip::IPNet>& Networks() const { return nets_; }

  friend bool operator==(const Netlist&, const Netlist&) = default;

 private:
  std::vector<common::ip::IPNet> nets_;
};

// list->Contains(ip); false for an absent list (null).
inline bool Contains(const Netlist* list, std::span<const uint8_t> ip) {
  return list != nullptr && list->Contains(ip);
}

}  // namespace state::p2p::netutil
