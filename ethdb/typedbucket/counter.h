// Typed counter buckets: a bucket of the store whose values are 64-bit
// integer counters (Uint64: unsigned, Int: signed), stored as by codec.h.
//
// A counter wraps one open bucket and holds no state of its own; every other
// operation of the bucket (cursor, nested buckets, delete, ...) is reached
// through operator-> or Bucket(). The wrapper is valid while the bucket's
// transaction is; writes need a writable transaction.
//
// B is the store's bucket type (the aliases Uint64 and Int below), or any type
// with the same three operations:
//   Get(key)            -> the value as std::optional<ByteView> (nullopt:
//                          missing or nested), alone or as .first of a pair
//   Put(key, value)     -> Error (the bucket copies value or keeps it until
//                          commit; the counters hand it a buffer of their own)
//   ForEach(fn)         -> Error, fn(ByteView key, std::optional<ByteView>)
// and, optionally, Nested(key) -> non-null for a nested bucket, so that Get
// reports one as a value that is not a counter rather than as missing.
//
// Errors: a stored value that is not an integer of the counter's type gives
// the error of codec.h naming the key; "not found key" and "could not
// decrement zero" are made afresh by each failing call (compare them by
// text); a step past the counter's range is an error and stores nothing.
//
// Thread-safety: that of the bucket's transaction (one thread at a time).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/errors/error.h"
#include "ethdb/typedbucket/codec.h"

namespace state::ethdb::typedbucket {

inline constexpr const char* kNotFoundKey = "not found key";
inline constexpr const char* kDecrementZero = "could not decrement zero";

namespace detail {

inline std::optional<ByteView> ValueOf(std::optional<ByteView> v) { return v; }
template <class P>
requires requires(const P& p) { p.first; }
std::optional<ByteView> ValueOf(const P& p) { return std::optional<ByteView>(p.first); }

// The integer type's encoding, its range and its decrement rule.
struct Unsigned {
  using T = uint64_t;
  static constexpr bool kMayGoBelowZero = false;
  static std::vector<uint8_t> Encode(T v) { return EncodeUint64(v); }
  static std::pair<T, Error> Decode(ByteView k, std::optional<ByteView> v) {
    return DecodeUint64(k, v);
  }
};
struct Signed {
  using T = int64_t;
  static constexpr bool kMayGoBelowZero = true;
  static std::vector<uint8_t> Encode(T v) { return EncodeInt(v); }
  static std::pair<T, Error> Decode(ByteView k, std::optional<ByteView> v) {
    return DecodeInt(k, v);
  }
};

}  // namespace detail

template <class B, class Kind>
class Counter {
 public:
  using T = typename Kind::T;

  explicit Counter(B& bucket) : b_(&bucket) {}

  B& Bucket() const { return *b_; }
  B* operator->() const { return b_; }

  // (value, true, no error) when the key holds a counter; (0, false, no
  // error) when it is missing; (0, true, error) when its value is not one.
  std::tuple<T, bool, Error> Get(ByteView key) const {
    std::optional<ByteView> raw = detail::ValueOf(b_->Get(key));
    if (!raw) {
      if (IsNested(key)) {
        auto [v, err] = Kind::Decode(key, std::nullopt);
        return {v, true, err};
      }
      return {0, false, Error()};
    }
    auto [v, err] = Kind::Decode(key, raw);
    return {v, true, err};
  }

  // The store's error.
  Error Put(ByteView key, T value) {
    std::vector<uint8_t> buf = Kind::Encode(value);
    return b_->Put(key, ByteView(buf));
  }

  // A missing key counts as 0, so it becomes 1.
  Error Increment(ByteView key) {
    auto [v, found, err] = Get(key);
    if (err) return err;
    (void)found;
    if (v == std::numeric_limits<T>::max()) return RangeError(key, "increment");
    return Put(key, v + 1);
  }

  // A missing key: "not found key". Otherwise the value minus one.
  Error Decrement(ByteView key) { return Dec(key, true); }
  // A missing key: nothing happens. Otherwise as Decrement.
  Error DecrementIfExist(ByteView key) { return Dec(key, false); }

  // Every key in key order with its decoded value; the first error of fn or
  // of decoding ends the walk and is returned.
  Error ForEach(const std::function<Error(ByteView key, T value)>& fn) const {
    return b_->ForEach([&](ByteView k, std::optional<ByteView> raw) -> Error {
      auto [v, err] = Kind::Decode(k, raw);
      if (err) return err;
      return fn(k, v);
    });
  }

 private:
  // Whether key names a nested bucket (present, without a value).
  bool IsNested(ByteView key) const {
    if constexpr (requires { b_->Nested(key); }) {
      return b_->Nested(key) != nullptr;
    } else {
      return false;
    }
  }

  Error Dec(ByteView key, bool must_exist) {
    auto [v, found, err] = Get(key);
    if (err) return err;
    if (!found) return must_exist ? common::errors::New(kNotFoundKey) : Error();
    if constexpr (!Kind::kMayGoBelowZero) {
      if (v == 0) return common::errors::New(kDecrementZero);
    }
    if (v == std::numeric_limits<T>::min()) return RangeError(key, "decrement");
    return Put(key, v - 1);
  }

  static Error RangeError(ByteView key, const char* op) {
    std::string hex;
    for (uint8_t c : key) hex += fmt::format("{:02x}", c);
    return common::errors::Errorf("typedbucket: key {}: {} leaves the counter's range", hex, op);
  }

  B* b_;
};

template <class B>
using BasicUint64 = Counter<B, detail::Unsigned>;
template <class B>
using BasicInt = Counter<B, detail::Signed>;

template <class B>
BasicUint64<B> NewUint64(B& bucket) {
  return BasicUint64<B>(bucket);
}
template <class B>
BasicInt<B> NewInt(B& bucket) {
  return BasicInt<B>(bucket);
}

}  // namespace state::ethdb::typedbucket
