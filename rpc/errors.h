// The RPC package's error values, in the order the package makes them. No
// RPC server or client runs in the tool.
#pragma once

#include "common/errors/error.h"

namespace state::rpc {

using common::errors::FixedError;

inline constexpr FixedError ErrClientQuit{"client is closed"};
inline constexpr FixedError ErrNoResult{"no result in JSON-RPC response"};
inline constexpr FixedError ErrSubscriptionQueueOverflow{"subscription queue overflow"};
inline constexpr FixedError errClientReconnected{"client reconnected"};
inline constexpr FixedError errDead{"connection lost"};
inline constexpr FixedError ErrNotificationsUnsupported{"notifications not supported"};
inline constexpr FixedError ErrSubscriptionNotFound{"subscription not found"};

}  // namespace state::rpc
