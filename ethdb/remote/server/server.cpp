// The server's sockets and threads: listening, accepting and stopping.
#include "ethdb/remote/server/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ethdb/remote/server/conn.h"
#include "metrics/thread.h"

namespace state::ethdb::remote::server {

namespace errors = common::errors;

namespace {
// Bounds each wait for a connection, and so how long the acceptor takes to notice stopping_.
constexpr int kPollMs = 20;
}  // namespace

std::pair<std::unique_ptr<Server>, Error> Server::Start(birch::DB* db, const ListenAddress& addr,
                                                        Hooks* hooks) {
  std::unique_ptr<Server> s(new Server());
  s->db_ = db;
  s->hooks_ = hooks != nullptr ? hooks : &s->noHooks_;
  const std::string asked = FormatAddress(addr.addr);
  int fd = ::socket(addr.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {nullptr, errors::Errorf("listen on {}: {}", asked, std::strerror(errno))};
  int one = 1;
  // A restarted server may take its port back while old connections linger.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_storage bound{};
  socklen_t len = sizeof(bound);
  // The chain stops at the first call that fails, so errno is that call's. getsockname comes last
  // because port 0 gets its real number only from the bind.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.len) != 0 ||
      ::listen(fd, 256) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    // The message is built before close, which may overwrite errno.
    Error err = errors::Errorf("listen on {}: {}", asked, std::strerror(errno));
    ::close(fd);
    return {nullptr, err};
  }
  s->listenFd_ = fd;
  s->addr_ = FormatAddress(bound);
  // The thread starts last, since it reads the fields set above. It holds a plain pointer, which
  // stays good when the unique_ptr is moved to the caller.
  s->acceptor_ = metrics::StartJoinableThread([p = s.get()] { p->AcceptLoop(); });
  return {std::move(s), Error()};
}

Server::~Server() { Stop(); }

void Server::Stop() {
  if (stopping_.exchange(true)) return;
  // Once the acceptor is joined nothing adds to conns_ or polls listenFd_, so the socket can be
  // closed and the swap below takes every connection.
  if (acceptor_.joinable()) acceptor_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  std::vector<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    conns.swap(conns_);
  }
  // All sockets are shut down before the first join, so the sessions wind down side by side. Each
  // descriptor is closed only after its thread has ended, so its number cannot be reused under a
  // running session.
  for (auto& c : conns) c->sock.Interrupt();
  for (auto& c : conns) {
    if (c->thread.joinable()) c->thread.join();
    c->sock.Close();
  }
}

void Server::DropConnections() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& c : conns_) {
    // The flag ends waits that poll the session's stopping function; Interrupt wakes a thread
    // blocked on the socket.
    c->dropped = true;
    c->sock.Interrupt();
  }
}

void Server::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard<std::mutex> lock(mu_);
    // Reap the connections that ended.
    for (auto it = conns_.begin(); it != conns_.end();) {
      // done is the last thing a connection's thread sets, so this join hardly waits. Ended
      // connections stay in conns_ until the next accept or Stop.
      if ((*it)->done) {
        (*it)->thread.join();
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
    // A full server refuses without asking the hook. accepted_ has already counted the connection.
    if (conns_.size() >= kMaxConns || !hooks_->Admit()) {
      ::close(fd);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto c = std::make_unique<Conn>(fd);
    Conn* raw = c.get();
    conns_.push_back(std::move(c));
    // The descriptor stays open until the connection is reaped, so the shutdown after Serve is
    // what tells the peer at once that the conversation is over.
    raw->thread = metrics::StartJoinableThread([this, raw] {
      Serve(raw);
      raw->sock.Interrupt();
      raw->done = true;
    });
  }
}

void Server::Serve(Conn* c) {
  Session s(*db_, c->sock, *hooks_, [this, c] { return stopping_.load() || c->dropped.load(); });
  s.Run();
}

}  // namespace state::ethdb::remote::server
