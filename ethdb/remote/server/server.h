// A server of the remote database protocol (docs/remote-protocol.md) over a
// birch store: an acceptor thread and one thread per connection.
//
// It only reads: one read transaction per CmdBeginTx, bucket and cursor
// handles counted from 1 within it, prefix filtering on cursors, and pages
// ending in a null-key pair. Bounds: at most kMaxConns connections at once
// (more are closed at accept), kMaxHandles handles per transaction and
// pages of at most CursorMaxBatchSize pairs (a request beyond either is an
// error answer); a page goes out in pieces of about 64 KiB, so no answer
// holds more memory than that. A store panic while answering (a damaged
// file) is an error answer, logged at Error, and ends that connection.
//
// Every loop waits in bounded slices and looks at the stop flag; Stop (and
// the destructor) closes every socket and joins every thread. The threads
// have SIGINT and SIGTERM blocked (metrics::StartJoinableThread).
//
// Thread-safety: Addr, Accepted, Stop and DropConnections may be called
// from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "birch/db.h"
#include "common/cbor/codec.h"
#include "common/errors/error.h"
#include "ethdb/remote/constants.h"
#include "ethdb/remote/server/listen.h"

namespace state::ethdb::remote::server {

inline constexpr size_t kMaxConns = 512;
inline constexpr size_t kMaxHandles = 1 << 16;

// Seams for tests that need a server misbehaving on purpose. Called from
// the connection threads, concurrently.
class Hooks {
 public:
  virtual ~Hooks() = default;
  // A connection was accepted; false closes it at once.
  virtual bool Admit() { return true; }
  // Command cmd arrived as the connection's n-th (from 1), its request not
  // read yet; false closes the connection.
  virtual bool Received(Command /*cmd*/, uint64_t /*n*/) { return true; }
  enum class Verdict { kServe, kAnswered, kClose };
  // The request of cmd has been read. kAnswered: the hook wrote the answer
  // into enc; kClose: the connection ends unanswered. stopping tells
  // whether the server or the connection is going away (for waits).
  virtual Verdict Answer(Command /*cmd*/, common::cbor::Encoder& /*enc*/,
                         const std::function<bool()>& /*stopping*/) {
    return Verdict::kServe;
  }
};

class Server {
 public:
  // Listens at addr and serves db, which must outlive the server; hooks
  // (may be null) too. Errors: the socket's, with the address.
  static std::pair<std::unique_ptr<Server>, Error> Start(birch::DB* db, const ListenAddress& addr,
                                                         Hooks* hooks = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The address bound, with the port taken ("127.0.0.1:40123").
  const std::string& Addr() const { return addr_; }
  // Closes every socket and joins every thread; idempotent.
  void Stop();
  // Closes every open connection and keeps listening.
  void DropConnections();
  // Connections accepted so far, refused ones included.
  uint64_t Accepted() const { return accepted_.load(); }

 private:
  struct Conn;
  Server() = default;
  void AcceptLoop();
  void Serve(Conn* c);

  birch::DB* db_ = nullptr;
  Hooks* hooks_ = nullptr;
  Hooks noHooks_;
  int listenFd_ = -1;
  std::string addr_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> conns_;  // guarded by mu_
  std::atomic<uint64_t> accepted_{0};
};

}  // namespace state::ethdb::remote::server
