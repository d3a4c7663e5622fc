// A test server of the remote database protocol over a birch store, for the
// client's tests and the reporters' tests; never linked into the tool.
//
// It listens on 127.0.0.1 at an ephemeral port and serves the store
// read-only: one read transaction per CmdBeginTx, handles counted from 1,
// prefix filtering on cursors, and pages ending in a null-key pair. Fault
// switches make it answer another version, an error or an unknown response
// code for one command, close a connection after n commands, stall every
// answer until released, or refuse connections (accept and close at once).
//
// Every loop waits in bounded slices and looks at the stop flag; Stop (and
// the destructor) closes every socket and joins every thread.
//
// Thread-safety: the switches and counters may be used from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "birch/db.h"
#include "common/errors/error.h"
#include "ethdb/remote/constants.h"

namespace state::ethdb::remote::testserver {

using common::errors::Error;

class Server {
 public:
  // Serves db, which must outlive the server.
  static std::pair<std::unique_ptr<Server>, Error> Start(birch::DB* db);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "127.0.0.1:port".
  std::string Addr() const;
  // Closes every socket and joins every thread; idempotent.
  void Stop();
  // Closes every open connection and keeps listening: the client sees a
  // restarted server.
  void DropConnections();

  // Commands received, per command and in total.
  uint64_t Count(Command cmd) const { return counts_[cmd].load(); }
  uint64_t Total() const;
  void ResetCounts();
  // Connections accepted so far.
  uint64_t Accepted() const { return accepted_.load(); }

  // Fault switches.
  void SetVersion(uint64_t v) { version_ = v; }
  // Answers cmd with ResponseErr and text.
  void FailCommand(Command cmd, std::string text);
  // Answers cmd with the response code code and nothing more.
  void UnknownCode(Command cmd, uint64_t code);
  void ClearFaults();
  // Closes each connection when it receives its (n+1)th command; 0 turns it off.
  void CloseAfter(uint64_t n) { closeAfter_ = n; }
  // While set, every command waits (bounded slices) before it is answered.
  void Stall(bool on) { stall_ = on; }
  void Refuse(bool on) { refuse_ = on; }

 private:
  struct Conn;
  Server() = default;
  void AcceptLoop();
  void Serve(Conn* c);

  birch::DB* db_ = nullptr;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> conns_;

  std::array<std::atomic<uint64_t>, kCommandCount> counts_{};
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> version_{Version};
  std::atomic<int> failCmd_{-1};
  std::string failText_;  // guarded by mu_
  std::atomic<int> unknownCmd_{-1};
  std::atomic<uint64_t> unknownCode_{0};
  std::atomic<uint64_t> closeAfter_{0};
  std::atomic<bool> stall_{false};
  std::atomic<bool> refuse_{false};
};

}  // namespace state::ethdb::remote::testserver
