// The fault switches, as hooks of the tool's server.
#include "ethdb/remote/testserver/server.h"

#include <chrono>
#include <thread>

namespace state::ethdb::remote::testserver {

// The inner server gets the hooks before inner_ is set, so a hook may run while inner_ is still
// null: the hooks must touch only the switches and counters.
std::pair<std::unique_ptr<Server>, Error> Server::Start(birch::DB* db) {
  auto [addr, aerr] = server::ResolveListenAddress("127.0.0.1:0");
  if (aerr) return {nullptr, aerr};
  std::unique_ptr<Server> s(new Server());
  auto [inner, err] = server::Server::Start(db, addr, s.get());
  if (err) return {nullptr, err};
  s->inner_ = std::move(inner);
  return {std::move(s), Error()};
}

// The inner server goes first: its threads call the hooks.
Server::~Server() { inner_.reset(); }

uint64_t Server::Total() const {
  uint64_t t = 0;
  for (const auto& c : counts_) t += c.load();
  return t;
}

void Server::ResetCounts() {
  for (auto& c : counts_) c.store(0);
}

// The text is stored under mu_ before the command, so an Answer that sees the new command encodes
// the finished text.
void Server::FailCommand(Command cmd, std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  failText_ = std::move(text);
  failCmd_ = cmd;
}

void Server::UnknownCode(Command cmd, uint64_t code) {
  // Stored before the command, so an Answer that matches unknownCmd_ reads the code meant for it.
  unknownCode_ = code;
  unknownCmd_ = cmd;
}

// The counters stay, as do failText_ and unknownCode_, which are read only while a command
// matches.
void Server::ClearFaults() {
  version_ = Version;
  failCmd_ = -1;
  unknownCmd_ = -1;
  closeAfter_ = 0;
  stall_ = false;
  refuse_ = false;
}

// The command is counted even when the connection is then closed. With CloseAfter(2), n = 1 and 2
// pass and n = 3 returns false.
bool Server::Received(Command cmd, uint64_t n) {
  ++counts_[cmd];
  const uint64_t limit = closeAfter_;
  return limit == 0 || n <= limit;
}

server::Hooks::Verdict Server::Answer(Command cmd, common::cbor::Encoder& enc,
                                      const std::function<bool()>& stopping) {
  while (stall_ && !stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Stopping ends a stall too, and the command then gets no answer.
  if (stopping()) return Verdict::kClose;
  if (failCmd_ == static_cast<int>(cmd)) {
    std::lock_guard<std::mutex> lock(mu_);
    enc.EncodeUint(ResponseErr);
    enc.EncodeText(failText_);
    return Verdict::kAnswered;
  }
  if (unknownCmd_ == static_cast<int>(cmd)) {
    enc.EncodeUint(unknownCode_);
    return Verdict::kAnswered;
  }
  if (cmd == CmdVersion && version_ != Version) {
    enc.EncodeUint(ResponseOk);
    enc.EncodeUint(version_);
    return Verdict::kAnswered;
  }
  return Verdict::kServe;
}

}  // namespace state::ethdb::remote::testserver
