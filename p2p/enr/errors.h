// The error values of node records and the error of a failed Load.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/errors/error.h"

namespace state::p2p::enr {

using common::errors::Error;
using common::errors::FixedError;

// The largest complete RLP encoding of a record, list header included.
inline constexpr size_t SizeLimit = 300;

inline constexpr FixedError ErrInvalidSig{"invalid signature on node record"};
inline constexpr FixedError errNotSorted{"record key/value pairs are not sorted by key"};
inline constexpr FixedError errDuplicateKey{"record contains duplicate key"};
inline constexpr FixedError errIncompletePair{"record contains incomplete k/v pair"};
inline constexpr FixedError errTooBig{"record bigger than 300 bytes"};
static_assert(SizeLimit == 300, "errTooBig names SizeLimit");
inline constexpr FixedError errEncodeUnsigned{"can't encode unsigned record"};
inline constexpr FixedError errNotFound{"no such key in record"};

// The error of a failed Load: the key and the cause. Its text is
// "missing ENR key <quoted key>" when the cause is errNotFound, else
// "ENR key <quoted key>: <cause>". Unwrap gives the cause, so
// Is(err, errNotFound) tells a missing key; read it with err.As<KeyError>().
class KeyError final : public common::errors::ErrorInfo {
 public:
  KeyError(std::string key, Error err) : Key(std::move(key)), Err(std::move(err)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }

  std::string Key;
  Error Err;
};

}  // namespace state::p2p::enr
