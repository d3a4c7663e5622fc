// The peer layer's error values, compared by identity.
#pragma once

#include "common/errors/error.h"

namespace state::p2p {

using common::errors::FixedError;

inline constexpr FixedError errSelf{"is self"};
inline constexpr FixedError errAlreadyDialing{"already dialing"};
inline constexpr FixedError errAlreadyConnected{"already connected"};
inline constexpr FixedError errRecentlyDialed{"recently dialed"};
inline constexpr FixedError errNotWhitelisted{"not contained in netrestrict whitelist"};
inline constexpr FixedError ErrPipeClosed{"p2p: read or write on closed message pipe"};
// A write on a peer that has shut down.
inline constexpr FixedError ErrShuttingDown{"shutting down"};
inline constexpr FixedError errProtocolReturned{"protocol returned"};
inline constexpr FixedError errPlainMessageTooLarge{"message length >= 16MB"};
inline constexpr FixedError errServerStopped{"server stopped"};

}  // namespace state::p2p
