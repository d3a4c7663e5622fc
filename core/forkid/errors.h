// The error values of the fork-identifier check between peers; the tool
// checks no peer.
#pragma once

#include "common/errors/error.h"

namespace state::core::forkid {

inline constexpr common::errors::FixedError ErrRemoteStale{"remote needs update"};
inline constexpr common::errors::FixedError ErrLocalIncompatibleOrStale{
    "local incompatible or needs update"};

}  // namespace state::core::forkid
