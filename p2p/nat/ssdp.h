// The UPnP device search: an SSDP M-SEARCH for one device type, multicast to
// 239.255.255.250:1900, and the description locations of the answers.
//
//   M-SEARCH * HTTP/1.1            HTTP/1.1 200 OK
//   HOST: 239.255.255.250:1900     ST: <device type>
//   MAN: "ssdp:discover"           LOCATION: http://192.168.1.1:5000/rootDesc.xml
//   MX: 2                          ...
//   ST: <device type>
//
// No test sends a search: discovery tests hand fakes in its place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::p2p::nat {

using common::errors::Error;

// The search listens this long after its first send (the MX of 2 seconds
// and a second for the network), and keeps at most this many devices.
inline constexpr int kSearchListenMillis = 3000;
inline constexpr size_t kMaxSearchDevices = 32;

// The LOCATION of an answer: a datagram whose status line is "HTTP/1.x 200"
// with a non-empty LOCATION header (any case). Nothing for anything else.
std::optional<std::string> ParseSearchAnswer(std::string_view datagram);

// Sends the search twice (datagrams get lost) and gives the locations of the
// answers in the order they came, each once. Errors: the socket's
// ("ssdp: <call>: <reason>").
std::pair<std::vector<std::string>, Error> Search(std::string_view deviceType);

}  // namespace state::p2p::nat
