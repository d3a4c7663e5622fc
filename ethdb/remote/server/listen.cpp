/*
 * Turns a "host:port" text into a socket address that can be bound, and a socket address back into
 * text. ResolveListenAddress splits the text, checks the port itself and leaves the host to
 * getaddrinfo. Loopback is then judged on the resolved address, not on the text, so a name is
 * classed by what it resolves to.
 */
#include "ethdb/remote/server/listen.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "common/errors/quote.h"
#include "ethdb/remote/socket.h"

namespace state::ethdb::remote::server {

namespace errors = common::errors;

namespace {

bool IsLoopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A mapped address keeps its IPv4 octets in bytes 12 to 15, so byte 12 is the first one.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

std::pair<ListenAddress, Error> ResolveListenAddress(std::string_view text) {
  const std::string quoted = errors::Quote(text);
  std::string host, port;
  if (!SplitHostPort(text, host, port)) {
    return {{}, errors::Errorf("address {} has no port: give it as host:port", quoted)};
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is no digit, so "80x" parses as 80 and only the
  // end check refuses it. The unsigned target refuses "-1".
  if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return {{}, errors::Errorf("address {}: the port must be a number from 0 to 65535", quoted)};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With a null host, AI_PASSIVE yields the wildcard address; without it the result would be
  // loopback.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res)) {
    return {{}, errors::Errorf("address {}: {}", quoted, ::gai_strerror(rc))};
  }
  ListenAddress out;
  std::memcpy(&out.addr, res->ai_addr, res->ai_addrlen);
  out.len = res->ai_addrlen;
  ::freeaddrinfo(res);
  out.loopback = IsLoopback(out.addr);
  return {out, Error()};
}

std::string FormatAddress(const sockaddr_storage& addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &v4.sin_addr, buf, sizeof buf);
    return fmt::format("{}:{}", buf, ntohs(v4.sin_port));
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
  ::inet_ntop(AF_INET6, &v6.sin6_addr, buf, sizeof buf);
  return fmt::format("[{}]:{}", buf, ntohs(v6.sin6_port));
}

}  // namespace state::ethdb::remote::server
