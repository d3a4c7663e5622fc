// The record of an RPC subscription: its identifier, its namespace and the
// channel on which its end is reported.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/chan/chan.h"
#include "common/errors/error.h"
#include "rpc/id.h"

namespace state::rpc {

using common::errors::Error;

struct Subscription {
  rpc::ID ID;
  std::string namespace_;  // the API namespace, "eth" in "eth_subscribe"
  // Gets the error that ended the subscription; shared with its sender.
  std::shared_ptr<common::chan::Chan<Error>> err;

  // The error channel, for receiving only.
  // REQUIRES: err is set.
  common::chan::RecvOnly<Error> Err() const { return common::chan::RecvOnly<Error>(*err); }

  // The ID as a JSON string: 0x1f gives "0x1f" in double quotes. Never fails.
  std::pair<std::string, Error> MarshalJSON() const;
};

}  // namespace state::rpc
