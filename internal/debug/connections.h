// The diagnostics server's HTTP server: every connection on a thread of its
// own, so a slow or stalled client holds only that thread and never the pages
// of the others.
//
// A connection serves one request and is closed. Each read and each write
// waits at most the time-out given; a connection that goes quiet longer is
// dropped. Past max_connections open at once, a new connection is closed at
// once, before anything is read. The listening socket is bound without
// SO_REUSEPORT, so a port another process serves fails to bind instead of
// being shared with it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace state::internal::debug {

// Connections served at once; the ones past it are refused.
inline constexpr int kMaxConnections = 128;
inline constexpr std::chrono::seconds kConnectionReadTimeout{10};
inline constexpr std::chrono::seconds kConnectionWriteTimeout{10};

class ConnectionServer final : public httplib::Server {
 public:
  explicit ConnectionServer(int max_connections = kMaxConnections,
                            std::chrono::milliseconds read_timeout = kConnectionReadTimeout,
                            std::chrono::milliseconds write_timeout = kConnectionWriteTimeout);

  // Connections being served right now (atomic read).
  int Active() const { return active_.load(); }

 private:
  // Reached through the library's accept loop for each accepted socket.
  bool process_and_close_socket(socket_t sock) override;
  // Runs fn on a new thread, or (at the cap, or when no thread starts) on
  // the accepting one, marked as refused.
  void Start(std::function<void()> fn);
  void Finished();

  const int max_;
  const std::chrono::milliseconds readTimeout_, writeTimeout_;
  std::atomic<int> active_{0};
};

}  // namespace state::internal::debug
