/*
 * Binds a UDP socket and carries datagrams between it and the shared packet layer. listen creates
 * the descriptors and passes them to the object, start launches the thread that runs readLoop, and
 * each datagram read there goes up through deliver, while outgoing ones come down through writeTo.
 * closeMu_ keeps a send and the closing of the descriptors apart. start has to come before Close:
 * a reader launched later would be joined by nobody.
 */
#include "p2p/discv5/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/log.h"
#include "metrics/thread.h"

namespace state::p2p::discv5 {

using common::errors::Errorf;

namespace {

// The length of the IP picks the family: 4 bytes give IPv4, every other length IPv6. A length that
// is neither 4 nor 16 leaves the zeroed address, which is the unspecified one (::). The result is
// the length that bind and sendto expect.
socklen_t toSockaddr(const UDPAddr& a, sockaddr_storage* ss) {
  std::memset(ss, 0, sizeof(*ss));
  if (a.IP.size() == 4) {
    auto* s4 = reinterpret_cast<sockaddr_in*>(ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(a.Port);
    std::memcpy(&s4->sin_addr, a.IP.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* s6 = reinterpret_cast<sockaddr_in6*>(ss);
  s6->sin6_family = AF_INET6;
  s6->sin6_port = htons(a.Port);
  if (a.IP.size() == 16) std::memcpy(&s6->sin6_addr, a.IP.data(), 16);
  return sizeof(sockaddr_in6);
}

UDPAddr fromSockaddr(const sockaddr_storage& ss) {
  UDPAddr a;
  if (ss.ss_family == AF_INET) {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(&ss);
    const auto* b = reinterpret_cast<const uint8_t*>(&s4->sin_addr);
    a.IP.assign(b, b + 4);
    a.Port = ntohs(s4->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    const auto* b = reinterpret_cast<const uint8_t*>(&s6->sin6_addr);
    a.IP.assign(b, b + 16);
    a.Port = ntohs(s6->sin6_port);
  }
  return a;
}

}  // namespace

std::pair<std::shared_ptr<udpTransport>, Error> udpTransport::listen(
    const crypto::PrivateKey& key, const UDPAddr& laddr, std::optional<netutil::Netlist> destFilter,
    wallClock wall) {
  // Reads errno, so it has to run before any other call that may change it; the error paths below
  // therefore build their result first and close the descriptor afterwards.
  auto fail = [&](const char* what) {
    return std::pair<std::shared_ptr<udpTransport>, Error>{
        nullptr, Errorf("listen udp {}: {}: {}", laddr.String(), what, std::strerror(errno))};
  };
  sockaddr_storage ss;
  socklen_t len = toSockaddr(laddr, &ss);
  int fd = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    auto r = fail("bind");
    ::close(fd);
    return r;
  }
  // Asks the kernel for the bound address, since port 0 in laddr is replaced by a free port that
  // only the socket knows.
  sockaddr_storage bound;
  socklen_t blen = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen) != 0) {
    auto r = fail("getsockname");
    ::close(fd);
    return r;
  }
  // The counter starts at 0, so the descriptor stays unreadable until Close writes to it.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    auto r = fail("eventfd");
    ::close(fd);
    return r;
  }
  UDPAddr actual = fromSockaddr(bound);
  if (laddr.IP.size() == 4) actual.IP = laddr.IP;
  return {std::make_shared<udpTransport>(key, std::move(wall), fd, wake, std::move(actual),
                                         std::move(destFilter)),
          Error()};
}

udpTransport::udpTransport(const crypto::PrivateKey& key, wallClock wall, int fd, int wakefd,
                           UDPAddr laddr, std::optional<netutil::Netlist> destFilter)
    : packetTransport(key, std::move(wall)),
      fd_(fd),
      wake_(wakefd),
      laddr_(std::move(laddr)),
      filter_(std::move(destFilter)) {}

udpTransport::~udpTransport() { Close(); }

void udpTransport::start(common::chan::Chan<ingressPacket>* read) {
  // Set before the thread exists, so the reader is sure to see it.
  read_ = read;
  reader_ = metrics::StartJoinableThread([this] { readLoop(); });
}

void udpTransport::readLoop() {
  // Larger than the biggest UDP payload (65,507 bytes over plain IPv4), so no datagram is cut
  // short.
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      log::Error("Discv5 socket poll failed", "err", std::strerror(errno));
      return;
    }
    // Checked before the socket, so shutdown wins over datagrams still queued. stop_ covers the
    // moment when Close has closed it but not yet written to wake_.
    if (fds[1].revents != 0 || stop_.Closed()) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    sockaddr_storage from;
    socklen_t flen = sizeof(from);
    // Readiness from poll is no promise: the kernel may still discard a datagram with a bad
    // checksum. A blocking read would then hang where wake_ cannot reach it.
    ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        log::Debug("Discv5 read failed", "err", std::strerror(errno));
      }
      continue;
    }
    if (!deliver(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)),
                 fromSockaddr(from))) {
      return;
    }
  }
}

// stopOnce comes first because the reader may be waiting in deliver on a full channel, and only a
// closed stop_ ends that wait. The join runs under closeMu_, so nothing on the reader's thread may
// call Close or writeTo. A concurrent second caller waits for the lock, then finds fdsClosed_ set.
void udpTransport::Close() {
  stopOnce();
  std::lock_guard lock(closeMu_);
  if (fdsClosed_) return;
  fdsClosed_ = true;
  uint64_t one = 1;
  ssize_t w = ::write(wake_, &one, sizeof(one));
  (void)w;
  // Not joinable when start was never called.
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
  ::close(wake_);
}

void udpTransport::writeTo(const UDPAddr& to, std::span<const uint8_t> datagram) {
  if (filter_ && !filter_->Contains(to.IP)) {
    log::Debug("Discv5 datagram not sent: destination outside the filter", "addr", to.String());
    return;
  }
  std::lock_guard lock(closeMu_);  // the descriptor stays open while we write
  if (fdsClosed_) return;
  sockaddr_storage ss;
  socklen_t len = toSockaddr(to, &ss);
  // An IPv4 socket cannot reach a 16-byte address, so the datagram is dropped without a log line.
  if (ss.ss_family != AF_INET && laddr_.IP.size() == 4) return;
  if (::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&ss), len) <
      0) {
    log::Debug("Discv5 write failed", "addr", to.String(), "err", std::strerror(errno));
  }
}

}  // namespace state::p2p::discv5
