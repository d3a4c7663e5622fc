/*
 * Groups the system's flat address list by interface and does the mask arithmetic that decides
 * whether an address lies in an interface's network. Addresses are plain byte strings whose
 * length, 4 or 16, tells the family, so lengths are matched before bytes are combined. An empty
 * address or mask means there is none.
 */
#include "p2p/nat/ifaces.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/ip/cidr.h"

namespace state::p2p::nat {

namespace {

// Socket addresses hold these bytes in network order, so they are copied without swapping. Null
// and other families give an empty result, which SystemInterfaces skips.
common::ip::IP AddrBytes(const sockaddr* sa) {
  if (sa == nullptr) return {};
  if (sa->sa_family == AF_INET) {
    const auto* p =
        reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    return common::ip::IP(p, p + 4);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* p =
        reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    return common::ip::IP(p, p + 16);
  }
  return {};
}

bool IsMapped4(std::span<const uint8_t> ip) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return ip.size() == 16 && std::memcmp(ip.data(), kPrefix, 12) == 0;
}

}  // namespace

std::pair<std::vector<NetInterface>, Error> SystemInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return {{}, common::errors::Errorf("getifaddrs: {}", std::strerror(errno))};
  }
  std::vector<NetInterface> out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    std::string name = a->ifa_name != nullptr ? a->ifa_name : "";
    NetInterface* iface = nullptr;
    for (NetInterface& i : out) {
      if (i.name == name) iface = &i;
    }
    // The system lists one entry per address, so a name can recur. The pointer is good for this
    // pass only, as a later emplace_back may move the elements.
    if (iface == nullptr) iface = &out.emplace_back(NetInterface{name, {}, {}});
    common::ip::IP ip = AddrBytes(a->ifa_addr);
    // Checked after the entry is made, so an interface without IP addresses is still listed.
    if (ip.empty()) continue;
    common::ip::IP mask = AddrBytes(a->ifa_netmask);
    if (mask.size() != ip.size()) mask.clear();
    iface->addrs.push_back({std::move(ip), std::move(mask)});
  }
  freeifaddrs(list);
  return {std::move(out), Error()};
}

std::optional<common::ip::IP> Mask(std::span<const uint8_t> ip, std::span<const uint8_t> mask) {
  if (mask.size() == 16 && ip.size() == 4) {
    for (size_t i = 0; i < 12; ++i) {
      if (mask[i] != 0xff) return std::nullopt;
    }
    mask = mask.subspan(12);
  }
  if (mask.size() == 4 && IsMapped4(ip)) ip = ip.subspan(12);
  if (ip.size() != mask.size() || !common::ip::Valid(ip)) return std::nullopt;
  common::ip::IP out;
  out.reserve(ip.size());
  for (size_t i = 0; i < ip.size(); ++i) out.push_back(ip[i] & mask[i]);
  return out;
}

bool NetworkHolds(const IfaceAddr& a, std::span<const uint8_t> ip) {
  if (a.mask.empty()) return false;
  std::optional<common::ip::IP> net = Mask(a.ip, a.mask);
  if (!net) return false;
  return common::ip::IPNet{std::move(*net), a.mask}.Contains(ip);
}

}  // namespace state::p2p::nat
