// Subscription identifiers: "0x" and the lower-case hex digits of 16 random
// bytes without leading zeros ("0x0" when all are zero), drawn from one
// generator shared by the process (globalGen) or from generators of their own.
//
// A generator is a ChaCha20 key stream (OpenSSL) keyed by a 64-bit seed that
// is read once from the system's random source, so identifiers do not give
// away the generator's state. Each draw takes the generator's lock: threads
// sharing one generator get distinct draws of one stream.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/io/io.h"

namespace state::rpc {

// A subscription identifier.
using ID = std::string;

// An operation that returns a fresh ID on each call; safe to call from several
// threads at once.
using IDGenerator = std::function<ID()>;

// The bytes as "0x" + lower-case hex, most significant byte first, leading
// "0" digits removed ("0x0" when nothing is left): 00 0a ff gives 0xaff.
ID encodeID(std::span<const uint8_t> b);

// A generator seeded with seedFrom over the system's random source and the
// wall clock. Never fails.
IDGenerator randomIDGenerator();

// The generator of seed: the same seed gives the same identifiers.
IDGenerator seededIDGenerator(int64_t seed);

// The nanosecond part (0 .. 999999999) of the current wall-clock time.
int64_t wallClockNanos();

// Reads one signed variable-length integer from source through a buffered
// reader of 4096 bytes: 7-bit groups, least significant first, the top bit of
// each byte but the last set, at most 10 bytes and 64 bits, then zig-zag
// decoded (v even: v/2; v odd: -(v+1)/2). When the source fails, or the
// encoding runs past 10 bytes or 64 bits, the seed is clock() instead.
int64_t seedFrom(common::io::Reader& source, const std::function<int64_t()>& clock);

}  // namespace state::rpc
