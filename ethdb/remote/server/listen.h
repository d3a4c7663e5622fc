// Where a server of the remote protocol listens: "host:port" resolved once
// into a socket address, and whether every packet to it stays on this host.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::ethdb::remote::server {

using common::errors::Error;

struct ListenAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
  // 127.0.0.0/8 or ::1 (also as an IPv4-mapped IPv6 address).
  bool loopback = false;
};

// Resolves "host:port" ("[v6]:port" for an IPv6 literal); port 0 asks for
// an ephemeral port, an empty host for every interface (not loopback). A
// name resolves to its first address. Errors name the text and the fault:
// no port, a port that is not a number from 0 to 65535, a host that does
// not resolve.
std::pair<ListenAddress, Error> ResolveListenAddress(std::string_view text);

// "a.b.c.d:port" or "[v6]:port".
std::string FormatAddress(const sockaddr_storage& addr);

}  // namespace state::ethdb::remote::server
