// The RLP error values and the decoder's error with its path.
//
// Fixed errors are compared by identity (err == ErrCanonSize). DecodeError is
// what the value decoder returns for a malformed value: its text is
// "rlp: <msg> for <type>[, decoding into <path>]", the path read from the
// outermost target inward, e.g. "rlp: input string too long for
// std::array<uint8_t, 4>, decoding into (Block).Txs[3].To".
#pragma once

#include <string>
#include <vector>

#include "common/errors/error.h"
#include "rlp/io.h"

namespace state::rlp {

inline constexpr FixedError EOL{"rlp: end of list"};
inline constexpr FixedError ErrExpectedString{"rlp: expected String or Byte"};
inline constexpr FixedError ErrExpectedList{"rlp: expected List"};
inline constexpr FixedError ErrCanonInt{"rlp: non-canonical integer format"};
inline constexpr FixedError ErrCanonSize{"rlp: non-canonical size information"};
inline constexpr FixedError ErrElemTooLarge{"rlp: element is larger than containing list"};
inline constexpr FixedError ErrValueTooLarge{"rlp: value size exceeds available input length"};
inline constexpr FixedError ErrMoreThanOneValue{"rlp: input contains more than one value"};
inline constexpr FixedError ErrNotInList{"rlp: call of ListEnd outside of any list"};
inline constexpr FixedError ErrNotAtEOL{"rlp: call of ListEnd not positioned at EOL"};
inline constexpr FixedError ErrUintOverflow{"rlp: uint overflow"};
inline constexpr FixedError ErrNoPointer{"rlp: interface given to Decode must be a pointer"};
inline constexpr FixedError ErrDecodeIntoNil{"rlp: pointer given to Decode must not be nil"};
// The value decoder recurses once per list level; deeper input is refused
// rather than allowed to exhaust the thread's stack.
inline constexpr FixedError ErrTooDeep{"rlp: lists nested too deeply"};
inline constexpr size_t kMaxDecodeDepth = 1024;

// A decoding failure with the type being decoded and the path to it.
class DecodeError final : public common::errors::ErrorInfo {
 public:
  DecodeError(std::string msg, std::string typ, std::vector<std::string> ctx = {})
      : msg_(std::move(msg)), typ_(std::move(typ)), ctx_(std::move(ctx)) {}

  std::string Message() const override;

  const std::string& Msg() const { return msg_; }
  const std::string& Type() const { return typ_; }
  // Path pieces, innermost first.
  const std::vector<std::string>& Context() const { return ctx_; }

 private:
  std::string msg_;
  std::string typ_;
  std::vector<std::string> ctx_;
};

namespace detail {

// Prints a type's name; called only when an error is built.
using TypeNameFn = std::string (*)();

Error MakeDecodeError(std::string msg, TypeNameFn typ);

// WrapStreamError for an error that is not success.
Error MapStreamError(const Error& err, TypeNameFn typ);

// Maps the six stream errors that describe a malformed value to a
// DecodeError for the type; every other error (EOL, EOF ...) passes unchanged.
inline Error WrapStreamError(const Error& err, TypeNameFn typ) {
  if (!err) return Error();
  return MapStreamError(err, typ);
}

// Appends a path piece when err is a DecodeError; returns other errors as they are.
Error AddErrorContext(const Error& err, std::string piece);

}  // namespace detail
}  // namespace state::rlp
