// Test support: fake network connections and message writers, and nodes to
// put behind them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "p2p/conn.h"
#include "p2p/enode/node.h"
#include "p2p/enode/testing.h"
#include "p2p/enode/urlv4.h"
#include "p2p/message.h"

namespace state::p2p::testing {

class FakeNetConn final : public NetConn {
 public:
  FakeNetConn(std::string local, std::string remote)
      : local_(std::move(local)), remote_(std::move(remote)) {}
  NetAddr LocalAddr() const override { return {"tcp", local_}; }
  NetAddr RemoteAddr() const override { return {"tcp", remote_}; }

 private:
  std::string local_, remote_;
};

// Keeps every message written and answers with a fixed result.
class RecordingWriter final : public MsgWriter {
 public:
  explicit RecordingWriter(Error result = Error()) : result_(std::move(result)) {}
  Error WriteMsg(Msg msg) override {
    std::lock_guard lock(mu_);
    written_.push_back(std::move(msg));
    return result_;
  }
  std::vector<Msg> Written() {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  std::mutex mu_;
  Error result_;
  std::vector<Msg> written_;
};

// The node of a node URL made from the example key: record sequence 0.
inline enode::NodePtr URLNode() {
  const uint8_t ip[] = {10, 0, 0, 1};
  return enode::NewV4(enode::testing::ExampleKey().Public, ip, 30303, 30303);
}

// The example record's node: sequence 1.
inline enode::NodePtr RecordNode() {
  return enode::Parse(enode::ValidSchemes(), enode::testing::kExampleText).first;
}

}  // namespace state::p2p::testing
