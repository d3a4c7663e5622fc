// The chain protocol's version tables, protocol error codes and peer-set
// errors, built at start-up (eth::Init). No peer speaks the protocol in the
// tool.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/errors/error.h"

namespace state::eth {

using common::errors::FixedError;

// Protocol versions.
inline constexpr uint32_t eth63 = 63;
inline constexpr uint32_t eth64 = 64;
inline constexpr uint32_t eth65 = 65;
inline constexpr uint32_t dbg1 = 1;
inline constexpr uint32_t mgr1 = 1;

// Number of message codes by protocol version: eth63, eth64 and eth65 have
// 17 each, dbg1 and mgr1 2. Filled by Init; read-only afterwards.
extern std::map<uint32_t, uint64_t> ProtocolLengths;
extern std::map<uint32_t, uint64_t> DebugLengths;
extern std::map<uint32_t, uint64_t> MGRLengths;

// Protocol error codes.
enum errCode : int {
  ErrMsgTooLarge = 0,
  ErrDecode = 1,
  ErrInvalidMsgCode = 2,
  ErrProtocolVersionMismatch = 3,
  ErrNetworkIDMismatch = 4,
  ErrGenesisMismatch = 5,
  ErrForkIDRejected = 6,
  ErrNoStatusMsg = 7,
  ErrExtraStatusMsg = 8,
  ErrNotImplemented = 9,
};

// The text of each code ("Message too long" ... "Not implemented yet").
// Filled by Init; read-only afterwards.
extern std::map<int, std::string> errorToString;

inline constexpr FixedError errClosed{"peer set is closed"};
inline constexpr FixedError errAlreadyRegistered{"peer is already registered"};
inline constexpr FixedError errNotRegistered{"peer is not registered"};

}  // namespace state::eth
