// The NAT-PMP client on libnatpmp. The gateway is always forced (it is
// never guessed from the routing table), each request opens its own socket,
// and the request loop is ours: the request is sent again after 250 ms and
// then after twice the previous wait, at most kPMPMaxSends times, until an
// answer comes, the client's time-out passes or the caller cancels, so no
// request outlives either. Answers are read by DecodePMPAnswer.
#pragma once

#include <array>
#include <chrono>
#include <memory>

#include "common/errors/error.h"
#include "common/mclock/mclock.h"
#include "p2p/nat/clients.h"

namespace state::p2p::nat {

using common::errors::FixedError;

// The client's default time-out of one request, resends included.
inline constexpr common::mclock::Duration pmpRequestTimeout = std::chrono::seconds(3);
inline constexpr int kPMPMaxSends = 9;

inline constexpr FixedError errPMPCancelled{"NAT-PMP: request cancelled"};

// A client of the gateway gw (UDP port 5351). Errors of its requests:
// libnatpmp's ("NAT-PMP: <its text>"), the socket's ("NAT-PMP: <reason>"),
// errPMPCancelled, "NAT-PMP: no answer from <gw>", DecodePMPAnswer's, "NAT-PMP:
// unsupported protocol <quoted>", "NAT-PMP: answer for internal port <n>,
// want <n>".
std::shared_ptr<pmpClient> NewPMPClient(std::array<uint8_t, 4> gw,
                                        common::mclock::Duration timeout = pmpRequestTimeout);

}  // namespace state::p2p::nat
