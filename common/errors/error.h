// Error values: the one way every package reports failure on the normal path.
//
// An Error is either empty (success) or refers to an ErrorInfo record.
//   - Fixed errors are FixedError objects with static storage, made once from
//     a fixed text and compared by identity: two FixedErrors with the same text
//     are still two different errors.
//   - Formatted errors (Errorf, Wrap) own their text and may wrap a cause; Is()
//     walks the cause chain, As<T>() finds a record of a given kind in it.
//   - Packages that need fields in an error (a decoder's path, a byte count)
//     derive from ErrorInfo and build the value with Error::Make<T>(...).
//
// Error is cheap to copy (a pointer and a shared_ptr) and thread-compatible.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace state::common::errors {

class Error;

// The record behind a non-empty Error.
class ErrorInfo {
 public:
  // The full text of this error, causes included as the record chose to show them.
  virtual std::string Message() const = 0;
  // The wrapped cause, or an empty Error.
  virtual Error Unwrap() const;

 protected:
  constexpr ErrorInfo() = default;
  ~ErrorInfo() = default;
};

// A package-level error made from a fixed text. Declare as
//   inline constexpr FixedError ErrSomething{"some text"};
// so that it is constant-initialised (usable from any start-up code) and has
// a single address in the program.
class FixedError final : public ErrorInfo {
 public:
  constexpr explicit FixedError(std::string_view text) : text_(text) {}
  FixedError(const FixedError&) = delete;
  FixedError& operator=(const FixedError&) = delete;

  std::string Message() const override { return std::string(text_); }
  constexpr std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

class Error {
 public:
  constexpr Error() = default;
  // Implicit: a fixed error is used wherever an Error is expected.
  constexpr Error(const FixedError& fixed) : info_(&fixed) {}  // NOLINT

  // Builds an error whose record is a T made from args (T derives from ErrorInfo).
  template <class T, class... Args>
  static Error Make(Args&&... args) {
    static_assert(std::is_base_of_v<ErrorInfo, T>);
    Error e;
    auto owned = std::make_shared<const T>(std::forward<Args>(args)...);
    e.info_ = owned.get();
    e.owner_ = std::move(owned);
    return e;
  }

  // True when this is an error (not success).
  explicit operator bool() const { return info_ != nullptr; }
  bool ok() const { return info_ == nullptr; }

  // The text of the error; empty for success.
  std::string Message() const { return info_ ? info_->Message() : std::string(); }
  Error Unwrap() const;

  const ErrorInfo* Info() const { return info_; }

  // The first record of kind T in the chain starting at this error, or nullptr.
  template <class T>
  const T* As() const;

  // Identity: the same record (for fixed errors, the same FixedError object).
  friend bool operator==(const Error& a, const Error& b) { return a.info_ == b.info_; }
  friend bool operator==(const Error& a, const FixedError& b) { return a.info_ == &b; }

 private:
  const ErrorInfo* info_ = nullptr;
  std::shared_ptr<const ErrorInfo> owner_;
};

// A formatted message with an optional cause.
class MessageError final : public ErrorInfo {
 public:
  MessageError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  Error Unwrap() const override { return cause_; }

 private:
  std::string text_;
  Error cause_;
};

// True when err or any error it wraps is target.
bool Is(const Error& err, const Error& target);

template <class T>
const T* Error::As() const {
  for (Error e = *this; e; e = e.Unwrap()) {
    if (auto* p = dynamic_cast<const T*>(e.info_)) return p;
  }
  return nullptr;
}

// A new error with the given text and no cause.
Error New(std::string text);

// A new error with the given full text that wraps cause (the text is expected
// to show the cause's message where the caller wants it).
Error Wrap(Error cause, std::string text);

namespace detail {
template <class... A>
Error FirstError(const A&... args) {
  Error found;
  auto pick = [&](const auto& a) {
    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Error>) {
      if (!found && a) found = a;
    }
  };
  (pick(args), ...);
  (void)pick;  // a text without arguments picks nothing
  return found;
}
}  // namespace detail

// A formatted error. The first Error among the arguments becomes the cause, so
// Errorf("read header: {}", err) both shows and wraps err.
template <class... A>
Error Errorf(fmt::format_string<const A&...> f, const A&... args) {
  return Wrap(detail::FirstError(args...), fmt::format(f, args...));
}

}  // namespace state::common::errors

template <>
struct fmt::formatter<state::common::errors::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const state::common::errors::Error& e, Ctx& ctx) const {
    std::string m = e ? e.Message() : std::string("<nil>");
    return fmt::formatter<std::string_view>::format(m, ctx);
  }
};
