// A thread per connection for the diagnostics server; see connections.h.
#include "internal/debug/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "metrics/thread.h"

namespace state::internal::debug {
namespace {

// Set on the accepting thread while it hands over a connection it refuses.
thread_local bool refusing = false;

void Address(const sockaddr_storage& a, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
    port = ntohs(v6->sin6_port);
  }
  ip = buf;
}

// One accepted socket, read through a small buffer (the request parser
// reads a byte at a time); every wait is bounded by its time-out.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::chrono::milliseconds read_timeout,
                   std::chrono::milliseconds write_timeout)
      : fd_(fd),
        readMs_(static_cast<int>(read_timeout.count())),
        writeMs_(static_cast<int>(write_timeout.count())) {}

  bool is_readable() const override { return begin_ < end_ || Wait(POLLIN, readMs_); }
  bool is_writable() const override { return Wait(POLLOUT, writeMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!Wait(POLLIN, readMs_)) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buf_, sizeof buf_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buf_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!Wait(POLLOUT, writeMs_)) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) Address(a, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) Address(a, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  bool Wait(short events, int ms) const {
    pollfd p{fd_, events, 0};
    int r;
    do {
      r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }

  int fd_;
  int readMs_, writeMs_;
  char buf_[4096];
  size_t begin_ = 0, end_ = 0;
};

// Hands each accepted connection to the server's Start.
class PerConnection final : public httplib::TaskQueue {
 public:
  explicit PerConnection(std::function<void(std::function<void()>)> start)
      : start_(std::move(start)) {}
  void enqueue(std::function<void()> fn) override { start_(std::move(fn)); }
  void shutdown() override {}

 private:
  std::function<void(std::function<void()>)> start_;
};

}  // namespace

ConnectionServer::ConnectionServer(int max_connections, std::chrono::milliseconds read_timeout,
                                   std::chrono::milliseconds write_timeout)
    : max_(max_connections), readTimeout_(read_timeout), writeTimeout_(write_timeout) {
  // The library's default asks for SO_REUSEPORT, with which a second process
  // binds the same port and silently takes half the requests.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The library's own per-socket time-outs, where it applies any, agree.
  set_read_timeout(std::chrono::duration_cast<std::chrono::microseconds>(read_timeout));
  set_write_timeout(std::chrono::duration_cast<std::chrono::microseconds>(write_timeout));
  new_task_queue = [this] {
    return new PerConnection([this](std::function<void()> fn) { Start(std::move(fn)); });
  };
}

void ConnectionServer::Start(std::function<void()> fn) {
  if (active_.fetch_add(1) < max_) {
    auto shared = std::make_shared<std::function<void()>>(std::move(fn));
    try {
      metrics::StartThread([this, shared] {
        (*shared)();
        Finished();
      });
      return;
    } catch (const std::system_error&) {
      fn = std::move(*shared);  // no thread to be had: refused like the rest
    }
  }
  Finished();
  refusing = true;
  fn();
  refusing = false;
}

void ConnectionServer::Finished() { active_.fetch_sub(1); }

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  if (refusing) {
    ::close(sock);
    return false;
  }
  ConnectionStream strm(sock, readTimeout_, writeTimeout_);
  bool closed = false;
  bool ok = process_request(strm, true, closed, nullptr);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace state::internal::debug
