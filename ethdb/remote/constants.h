// The wire constants of the remote database protocol (docs/remote-protocol.md).
#pragma once

#include <cstdint>

namespace state::ethdb::remote {

using Command = uint8_t;
using ResponseCode = uint8_t;

// The protocol version the client expects from the server.
inline constexpr uint64_t Version = 2;

inline constexpr ResponseCode ResponseOk = 0;
inline constexpr ResponseCode ResponseErr = 1;

inline constexpr Command CmdVersion = 0;
inline constexpr Command CmdBeginTx = 1;
inline constexpr Command CmdEndTx = 2;
inline constexpr Command CmdBucket = 3;
inline constexpr Command CmdGet = 4;
inline constexpr Command CmdCursor = 5;
inline constexpr Command CmdCursorSeek = 6;
inline constexpr Command CmdCursorNext = 7;
inline constexpr Command CmdCursorFirst = 8;
inline constexpr Command CmdCursorSeekTo = 9;
inline constexpr Command CmdCursorSeekKey = 10;
inline constexpr Command CmdCursorFirstKey = 11;
inline constexpr Command CmdCursorNextKey = 12;
inline constexpr Command kCommandCount = 13;

// Page size of a new cursor.
inline constexpr uint32_t DefaultCursorBatchSize = 1;
// The largest page size the protocol defines; the client does not check it.
inline constexpr uint32_t CursorMaxBatchSize = 1000000;
// Pool capacity and the number of connections the client keeps dialled.
inline constexpr uint64_t ClientMaxConnections = 128;

}  // namespace state::ethdb::remote
