// POSIX sockets behind the remote protocol's streams.
#include "ethdb/remote/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace state::ethdb::remote {

namespace errors = common::errors;

Socket::~Socket() {
  // The exchange takes the descriptor out of fd_, so it is closed once even if Close ran earlier.
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

std::pair<size_t, Error> Socket::Read(std::span<uint8_t> out) {
  // A recv into an empty buffer may return 0, which below would be taken for the end of the
  // stream.
  if (out.empty()) return {0, Error()};
  const int fd = fd_.load(std::memory_order_relaxed);
  if (fd < 0) return {0, errors::New("read: connection closed")};
  for (;;) {
    ssize_t n = ::recv(fd, out.data(), out.size(), 0);
    if (n > 0) return {static_cast<size_t>(n), Error()};
    if (n == 0) return {0, common::io::ErrEOF};
    // A signal that interrupts the wait is no error; the loop tries again.
    if (errno != EINTR) return {0, errors::Errorf("read: {}", std::strerror(errno))};
  }
}

// Sends everything or fails: send may accept only a part, so the loop goes on from done. On
// failure the count tells how much was handed to the kernel.
std::pair<size_t, Error> Socket::Write(std::span<const uint8_t> bytes) {
  const int fd = fd_.load(std::memory_order_relaxed);
  if (fd < 0) return {0, errors::New("write: connection closed")};
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error here instead of a SIGPIPE, which
    // by default ends the process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno != EINTR) return {done, errors::Errorf("write: {}", std::strerror(errno))};
  }
  return {done, Error()};
}

Error Socket::Close() {
  int fd = fd_.exchange(-1);
  if (fd < 0) return Error();
  if (::close(fd) != 0) return errors::Errorf("close: {}", std::strerror(errno));
  return Error();
}

// Shuts the connection down both ways but leaves the descriptor open. A thread blocked in recv
// wakes with the end of the stream, and the number cannot be reused while that thread still holds
// it.
void Socket::Interrupt() {
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool SplitHostPort(std::string_view addr, std::string& host, std::string& port) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:80" gives
  // "[::1]" and "80", and the brackets are then stripped.
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  host.assign(addr.substr(0, colon));
  port.assign(addr.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return !port.empty();
}

namespace {

// Milliseconds until ctx's deadline (at most a slice, so a cancellation is
// seen soon); negative once it has passed.
int WaitSliceMs(const Context& ctx) {
  constexpr int kSliceMs = 20;
  auto deadline = ctx.Deadline();
  if (!deadline) return kSliceMs;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                    Context::Clock::now());
  // The cast drops fractions, so less than one millisecond left already counts as passed.
  if (left.count() <= 0) return -1;
  return static_cast<int>(std::min<int64_t>(left.count(), kSliceMs));
}

// Connects without blocking, so that the wait can be cut into slices and ctx looked at between
// them. On success the caller owns the descriptor; every failure after the socket is made goes
// through fail, which closes it.
std::pair<int, Error> ConnectOne(const Context& ctx, const addrinfo* ai) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return {-1, errors::Errorf("socket: {}", std::strerror(errno))};
  auto fail = [&](Error err) {
    ::close(fd);
    return std::pair<int, Error>{-1, std::move(err)};
  };
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail(errors::Errorf("connect: {}", std::strerror(errno)));
    for (;;) {
      if (Error err = ctx.Err()) return fail(err);
      int slice = WaitSliceMs(ctx);
      // The clock may pass the deadline just after ctx.Err was checked, so the deadline error
      // stands in if ctx reports none yet.
      if (slice < 0) return fail(ctx.Err() ? ctx.Err() : Error(common::ErrDeadlineExceeded));
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, slice);
      if (r < 0 && errno != EINTR) return fail(errors::Errorf("poll: {}", std::strerror(errno)));
      if (r > 0) break;
    }
    int soerr = 0;
    socklen_t len = sizeof(soerr);
    // A ready socket means that the attempt is over, not that it succeeded; SO_ERROR holds the
    // outcome.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    if (soerr != 0) return fail(errors::Errorf("connect: {}", std::strerror(soerr)));
  }
  int flags = ::fcntl(fd, F_GETFL);
  // Back to blocking mode: Read and Write treat EAGAIN as a failure.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(errors::Errorf("fcntl: {}", std::strerror(errno)));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return {fd, Error()};
}

}  // namespace

// Tries the resolved addresses in order and returns the first that connects. If none does, the
// error is that of the last one tried.
std::pair<std::shared_ptr<Socket>, Error> DialTCP(const Context& ctx, std::string_view addr) {
  std::string host, port;
  if (!SplitHostPort(addr, host, port)) {
    return {nullptr, errors::Errorf("address {}: missing port", std::string(addr))};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res)) {
    return {nullptr, errors::Errorf("lookup {}: {}", host, ::gai_strerror(rc))};
  }
  Error last = errors::New("no address");
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    auto [fd, err] = ConnectOne(ctx, ai);
    if (fd >= 0) {
      ::freeaddrinfo(res);
      return {std::make_shared<Socket>(fd), Error()};
    }
    last = err;
    // Once ctx is over, further addresses would fail the same way.
    if (ctx.Done()) break;
  }
  ::freeaddrinfo(res);
  return {nullptr, last};
}

}  // namespace state::ethdb::remote
