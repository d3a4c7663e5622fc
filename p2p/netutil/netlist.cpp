/*
 * Keeps networks in a plain vector that Add and UnmarshalTOML extend and that a lookup walks from
 * the front. Nothing is sorted or merged, so what MarshalTOML writes comes back in the same order
 * when read into an empty list.
 */
#include "p2p/netutil/netlist.h"

#include "common/errors/panic.h"

namespace state::p2p::netutil {

void Netlist::Add(std::string_view cidr) {
  auto [n, err] = common::ip::ParseCIDR(cidr);
  if (err) common::errors::Fatal(err.Message());
  nets_.push_back(std::move(n));
}

bool Netlist::Contains(std::span<const uint8_t> ip) const {
  for (const common::ip::IPNet& n : nets_) {
    if (n.Contains(ip)) return true;
  }
  // An empty list holds no address, the same answer the free Contains gives for null.
  return false;
}

std::pair<common::toml::Value, Error> Netlist::MarshalTOML() const {
  common::toml::Value list = common::toml::Value::List();
  for (const common::ip::IPNet& n : nets_) list.Append(common::toml::Value::String(n.String()));
  return {std::move(list), Error()};
}

Error Netlist::UnmarshalTOML(const common::toml::Decode& decode) {
  common::toml::Value v;
  if (Error err = decode(v)) return err;
  std::vector<std::string> texts;
  if (Error err = common::toml::Get(v, "", texts)) return err;
  for (const std::string& t : texts) {
    auto [n, err] = common::ip::ParseCIDR(t);
    if (err) return err;
    nets_.push_back(std::move(n));
  }
  return Error();
}

}  // namespace state::p2p::netutil
