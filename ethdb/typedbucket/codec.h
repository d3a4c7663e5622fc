// The stored form of typed counters: one CBOR integer in its shortest form per
// value. These bytes are part of the progress databases' files, so the form
// is fixed (0 -> 00, 24 -> 18 18, 500 -> 19 01 f4, -1 -> 20, -25 -> 38 18).
//
// Each encoding and decoding borrows a codec from ethdb/codecpool and gives
// it back when it ends, also when it fails.
//
// Decoding takes the key only to name it in errors: a value that is not
// exactly one integer item of the counter's type (empty, another item,
// trailing bytes, a negative number for an unsigned counter, a nested bucket
// with no value) is refused with an error that names the key and the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::ethdb::typedbucket {

using common::errors::Error;
using ByteView = std::span<const uint8_t>;

std::vector<uint8_t> EncodeUint64(uint64_t v);
std::vector<uint8_t> EncodeInt(int64_t v);

// value nullopt stands for a nested bucket (a key with no value).
std::pair<uint64_t, Error> DecodeUint64(ByteView key, std::optional<ByteView> value);
std::pair<int64_t, Error> DecodeInt(ByteView key, std::optional<ByteView> value);

}  // namespace state::ethdb::typedbucket
