// The UDP transport of the discovery v5 network: one socket bound to a given
// local address (port 0 picks a free one), a reader thread that hands what
// arrives to the network, and a destination filter: a datagram goes out only
// to an address the filter's list holds.
//
// Close wakes the reader through an eventfd (an unbound UDP socket has no
// clean shutdown), joins it, and only then closes the descriptors.
//
// Thread-safety: as for every transport (transport.h).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/errors/error.h"
#include "p2p/discv5/transport.h"
#include "p2p/netutil/netlist.h"

namespace state::p2p::discv5 {

class udpTransport final : public packetTransport {
 public:
  // A transport on laddr; the socket's error ("listen udp <addr>: <cause>").
  // Without a filter every destination is allowed.
  static std::pair<std::shared_ptr<udpTransport>, Error> listen(
      const crypto::PrivateKey& key, const UDPAddr& laddr,
      std::optional<netutil::Netlist> destFilter, wallClock wall = systemWallSeconds);
  ~udpTransport() override;

  void Close() override;
  UDPAddr localAddr() const override { return laddr_; }
  void start(common::chan::Chan<ingressPacket>* read) override;

  udpTransport(const crypto::PrivateKey& key, wallClock wall, int fd, int wakefd, UDPAddr laddr,
               std::optional<netutil::Netlist> destFilter);

 private:
  void writeTo(const UDPAddr& to, std::span<const uint8_t> datagram) override;
  void readLoop();

  const int fd_;
  const int wake_;
  const UDPAddr laddr_;
  const std::optional<netutil::Netlist> filter_;
  std::mutex closeMu_;
  bool fdsClosed_ = false;
  std::thread reader_;
};

}  // namespace state::p2p::discv5
