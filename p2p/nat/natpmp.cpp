/*
 * Sends NAT-PMP requests to one gateway over UDP and turns its answers into an address or an
 * error. Both kinds of request pick an operation and a libnatpmp send function and hand them to
 * exchange, which owns the socket, the resend schedule and the time-out. Each request has its own
 * libnatpmp state and the client's fields are const, so requests share nothing that changes but
 * the caller's cancel flag.
 */
#include "p2p/nat/natpmp.h"

#define ENABLE_STRNATPMPERR
#include <natpmp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "common/errors/quote.h"
#include "common/ip/ip.h"
#include "p2p/nat/pmp_answer.h"

namespace state::p2p::nat {

namespace {

using common::errors::Errorf;
using Steady = std::chrono::steady_clock;

constexpr auto kFirstResend = std::chrono::milliseconds(250);
// How often a waiting request looks at its cancel flag.
constexpr auto kCancelCheck = std::chrono::milliseconds(20);

// Adds the system's reason only for codes that stand for a failed system call. errno is read here,
// so call this before anything else can overwrite it.
Error LibError(int rc) {
  if (rc == NATPMP_ERR_SOCKETERROR || rc == NATPMP_ERR_SENDERR || rc == NATPMP_ERR_CONNECTERR ||
      rc == NATPMP_ERR_FCNTLERROR) {
    return Errorf("NAT-PMP: {} ({})", strnatpmperr(rc), std::strerror(errno));
  }
  return Errorf("NAT-PMP: {}", strnatpmperr(rc));
}

class natpmpClient final : public pmpClient {
 public:
  natpmpClient(std::array<uint8_t, 4> gw, common::mclock::Duration timeout)
      : gw_(gw), timeout_(timeout) {}

  std::pair<std::array<uint8_t, 4>, Error> GetExternalAddress(const Cancel& cancel) override {
    auto [a, err] = exchange(kPMPOpAddress, sendpublicaddressrequest, cancel);
    return {a.address, err};
  }

  Error AddPortMapping(std::string_view protocol, uint16_t internalPort,
                       uint16_t requestedExternalPort, uint32_t lifetimeSeconds,
                       const Cancel& cancel) override {
    uint8_t op;
    int proto;
    // The match is exact, so "UDP" is refused here; pmp lower-cases the protocol before it calls.
    if (protocol == "udp") {
      op = kPMPOpMapUDP;
      proto = NATPMP_PROTOCOL_UDP;
    } else if (protocol == "tcp") {
      op = kPMPOpMapTCP;
      proto = NATPMP_PROTOCOL_TCP;
    } else {
      return Errorf("NAT-PMP: unsupported protocol {}", common::errors::Quote(protocol));
    }
    auto send = [&](natpmp_t* n) {
      return sendnewportmappingrequest(n, proto, internalPort, requestedExternalPort,
                                       lifetimeSeconds);
    };
    auto [a, err] = exchange(op, send, cancel);
    if (err) return err;
    // DecodePMPAnswer checks the operation but not the port, so an answer about another mapping of
    // the same protocol is caught here.
    if (a.privatePort != internalPort) {
      return Errorf("NAT-PMP: answer for internal port {}, want {}", a.privatePort, internalPort);
    }
    return Error();
  }

 private:
  // Sends the request with send until the gateway answers, the time-out
  // passes, the sends are used up or cancel is set.
  std::pair<pmpAnswer, Error> exchange(uint8_t op, const std::function<int(natpmp_t*)>& send,
                                       const Cancel& cancel) const {
    natpmp_t n;
    in_addr_t gw;
    std::memcpy(&gw, gw_.data(), sizeof gw);  // already in network order
    if (int rc = initnatpmp(&n, 1, gw); rc < 0) return {{}, LibError(rc)};
    // Declared once initnatpmp has succeeded, so every return below closes the socket.
    struct Closer {
      natpmp_t* n;
      ~Closer() { closenatpmp(n); }
    } closer{&n};

    // With the default 3 s the sends fall at about 0, 250, 750 and 1750 ms; a fifth would be due
    // at 3750 ms, past the deadline.
    const Steady::time_point deadline = Steady::now() + timeout_;
    Steady::time_point nextSend = Steady::now();
    Steady::duration interval = kFirstResend;
    int sent = 0;
    for (;;) {
      // Looked at before the first send too, so a flag already set sends nothing. With a null
      // cancel the request can't be cancelled.
      if (cancel != nullptr && cancel->load(std::memory_order_acquire)) {
        return {{}, errPMPCancelled};
      }
      Steady::time_point now = Steady::now();
      // The last permitted send still gets its full wait before the request gives up.
      if (now >= deadline || (now >= nextSend && sent == kPMPMaxSends)) {
        return {{}, Errorf("NAT-PMP: no answer from {}", common::ip::String(gw_))};
      }
      if (now >= nextSend) {
        if (int rc = send(&n); rc < 0) return {{}, LibError(rc)};
        ++sent;
        nextSend = now + interval;
        interval *= 2;
      }
      Steady::time_point wake = std::min({nextSend, deadline, now + kCancelCheck});
      // Rounded up, since a remainder of 0.4 ms cut to 0 would make poll return at once and the
      // loop spin.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      pollfd p{n.s, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(ms, 1)));
      if (ready < 0 && errno != EINTR)
        return {{}, Errorf("NAT-PMP: poll: {}", std::strerror(errno))};
      if (ready <= 0) continue;
      uint8_t buf[64];
      ssize_t got = recv(n.s, buf, sizeof buf, 0);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return {{}, Errorf("NAT-PMP: {}", std::strerror(errno))};
      }
      // The first datagram read ends the request, even a malformed one; nothing is sent again
      // after it.
      return DecodePMPAnswer(std::span<const uint8_t>(buf, static_cast<size_t>(got)), op);
    }
  }

  const std::array<uint8_t, 4> gw_;
  const common::mclock::Duration timeout_;
};

}  // namespace

std::shared_ptr<pmpClient> NewPMPClient(std::array<uint8_t, 4> gw,
                                        common::mclock::Duration timeout) {
  return std::make_shared<natpmpClient>(gw, timeout);
}

}  // namespace state::p2p::nat
