// The server of the remote protocol with fault switches, for the client's
// tests and the reporters' tests; never linked into the tool.
//
// It listens on 127.0.0.1 at an ephemeral port and serves the store as the
// tool's server does (ethdb/remote/server/). The switches make it answer
// another version, an error or an unknown response code for one command,
// close a connection after n commands, stall every answer until released,
// or refuse connections (accept and close at once).
//
// Thread-safety: the switches and counters may be used from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "birch/db.h"
#include "common/errors/error.h"
#include "ethdb/remote/constants.h"
#include "ethdb/remote/server/server.h"

namespace state::ethdb::remote::testserver {

using common::errors::Error;

class Server final : private server::Hooks {
 public:
  // Serves db, which must outlive the server.
  static std::pair<std::unique_ptr<Server>, Error> Start(birch::DB* db);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "127.0.0.1:port".
  std::string Addr() const { return inner_->Addr(); }
  // Closes every socket and joins every thread; idempotent.
  void Stop() { inner_->Stop(); }
  // Closes every open connection and keeps listening: the client sees a
  // restarted server.
  void DropConnections() { inner_->DropConnections(); }

  // Commands received, per command and in total.
  uint64_t Count(Command cmd) const { return counts_[cmd].load(); }
  uint64_t Total() const;
  void ResetCounts();
  // Connections accepted so far.
  uint64_t Accepted() const { return inner_->Accepted(); }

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
  Server() = default;
  bool Admit() override { return !refuse_; }
  bool Received(Command cmd, uint64_t n) override;
  Verdict Answer(Command cmd, common::cbor::Encoder& enc,
                 const std::function<bool()>& stopping) override;

  std::unique_ptr<server::Server> inner_;
  std::array<std::atomic<uint64_t>, kCommandCount> counts_{};
  std::atomic<uint64_t> version_{Version};
  std::atomic<int> failCmd_{-1};
  std::mutex mu_;
  std::string failText_;  // guarded by mu_
  std::atomic<int> unknownCmd_{-1};
  std::atomic<uint64_t> unknownCode_{0};
  std::atomic<uint64_t> closeAfter_{0};
  std::atomic<bool> stall_{false};
  std::atomic<bool> refuse_{false};
};

}  // namespace state::ethdb::remote::testserver
