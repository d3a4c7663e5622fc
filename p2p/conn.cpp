/*
 * Turns a connection into one line of text, the flag names first, with the node ID and remote
 * address appended to them.
 */
#include "p2p/conn.h"

#include <algorithm>

namespace state::p2p {

std::string connFlag::String() const {
  // The order of this table, not the bit values, sets the order of the output: 9 (trusted 8,
  // dyndial 1) reads "trusted-dyndial".
  static constexpr std::pair<connFlag, std::string_view> kNames[] = {
      {trustedConn, "trusted"},
      {dynDialedConn, "dyndial"},
      {staticDialedConn, "staticdial"},
      {inboundConn, "inbound"},
  };
  std::string out;
  for (const auto& [flag, name] : kNames) {
    if ((v_ & flag.value()) == 0) continue;
    if (!out.empty()) out += '-';
    out += name;
  }
  return out;
}

std::string conn::String() const {
  std::string s = flags.String();
  if (node != nullptr) {
    const enode::ID& id = node->ID();
    if (std::any_of(id.begin(), id.end(), [](uint8_t b) { return b != 0; })) {
      s += ' ' + id.String();
    }
  }
  s += ' ' + fd->RemoteAddr().String();
  return s;
}

}  // namespace state::p2p
