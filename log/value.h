// Values of a log record's context: what a logging call can carry and how it
// is held until a format prints it.
//
// LogValue is a variant of
//   nil, bool, signed and unsigned 64-bit integers, double, text, Time, Error,
//   a boxed object with a text form of its own (String() and/or TerminalString()),
//   Lazy (computed only when a record is written), and Ctx (a key/value map).
// The converting constructor maps a C++ argument onto it:
//   nullptr, a null const char* or pointer, an empty optional   -> nil
//   bool; char (a one-character text); other integers; float/double
//   anything convertible to std::string_view                   -> text
//   Time; std::chrono::system_clock::time_point (zone of the current clock)
//   common::errors::Error and FixedError                       -> error
//   Lazy; Ctx; enums                                           -> underlying integer
//   a type that specialises ValueConverter<T>                   -> whatever it returns
//   a TerminalStringer or a type with a String() member         -> boxed copy
//   a non-null pointer to one of the above                      -> the pointee
//   any other type {fmt} can format                             -> its {fmt} text
// Anything else is rejected at compile time: specialise ValueConverter.
//
// Converting allocates for long texts and boxed objects; logging calls convert
// their arguments only after the handler chain said the level can pass.
//
// Thread-safety: a LogValue is thread-compatible; copies share boxed objects
// and Ctx maps, which are immutable once made.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/errors/error.h"
#include "log/clock.h"

namespace state::log {

// A value with a short text for terminal lines (hashes, sizes). Only the
// terminal format uses it; logfmt prints the value's String() when it has one.
class TerminalStringer {
 public:
  virtual std::string TerminalString() const = 0;

 protected:
  TerminalStringer() = default;
  TerminalStringer(const TerminalStringer&) = default;
  TerminalStringer& operator=(const TerminalStringer&) = default;
  ~TerminalStringer() = default;
};

class LogValue;
class Ctx;

// A value computed when a record reaches a stream handler. An empty Fn is
// reported in the value's place ("INVALID_LAZY, not func: ...").
struct Lazy {
  std::function<LogValue()> Fn;
};

// Specialise with `static LogValue Convert(const T&)` to log a type that has no
// String() and no {fmt} formatter.
template <class T>
struct ValueConverter;

// An object that prints itself; held by shared pointer so records copy cheaply.
class StringerBox {
 public:
  virtual ~StringerBox() = default;
  // The value's own text (String(), else its {fmt} text, else TerminalString()).
  virtual std::string String() const = 0;
  // Present when the value is a TerminalStringer.
  virtual std::optional<std::string> TerminalString() const = 0;
};

namespace detail {

template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

template <class T>
concept HasConverter = requires(const T& v) {
  {ValueConverter<T>::Convert(v)};
};

// Types of lower layers (hashes, sizes) cannot derive from TerminalStringer
// without depending on this package, so a TerminalString() member is enough.
template <class T>
concept HasTerminalString = std::derived_from<T, TerminalStringer> || requires(const T& v) {
  { v.TerminalString() } -> std::convertible_to<std::string>;
};

template <class T>
concept Boxable = HasString<T> || HasTerminalString<T>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
std::string OwnText(const T& v) {
  if constexpr (HasString<T>) {
    return std::string(v.String());
  } else if constexpr (fmt::is_formattable<T>::value) {
    return fmt::format("{}", v);
  } else {
    return v.TerminalString();
  }
}

template <class T>
std::optional<std::string> TerminalText(const T& v) {
  if constexpr (HasTerminalString<T>) {
    return std::string(v.TerminalString());
  } else {
    return std::nullopt;
  }
}

template <class T>
class CopyBox final : public StringerBox {
 public:
  explicit CopyBox(const T& v) : v_(v) {}
  std::string String() const override { return OwnText(v_); }
  std::optional<std::string> TerminalString() const override { return TerminalText(v_); }

 private:
  T v_;
};

// For objects that cannot be copied (an abstract reference): printed now.
class RenderedBox final : public StringerBox {
 public:
  RenderedBox(std::string text, std::optional<std::string> terminal)
      : text_(std::move(text)), terminal_(std::move(terminal)) {}
  std::string String() const override { return text_; }
  std::optional<std::string> TerminalString() const override { return terminal_; }

 private:
  std::string text_;
  std::optional<std::string> terminal_;
};

template <class T>
std::shared_ptr<const StringerBox> Box(const T& v) {
  if constexpr (std::is_copy_constructible_v<T> && !std::is_abstract_v<T>) {
    return std::make_shared<const CopyBox<T>>(v);
  } else {
    return std::make_shared<const RenderedBox>(OwnText(v), TerminalText(v));
  }
}

}  // namespace detail

class LogValue {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Time,
                               common::errors::Error, std::shared_ptr<const StringerBox>, Lazy,
                               std::shared_ptr<const Ctx>>;

  LogValue() = default;
  LogValue(const LogValue&) = default;
  LogValue(LogValue&&) noexcept = default;
  LogValue& operator=(const LogValue&) = default;
  LogValue& operator=(LogValue&&) noexcept = default;

  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, LogValue>) LogValue(T&& v)
      : v_(Convert(std::forward<T>(v))) {}  // NOLINT: implicit by design

  const Storage& storage() const { return v_; }
  bool IsNil() const { return std::holds_alternative<std::monostate>(v_); }
  // The text when this is a text value, else nullptr.
  const std::string* Text() const { return std::get_if<std::string>(&v_); }
  const Lazy* AsLazy() const { return std::get_if<Lazy>(&v_); }
  const Ctx* AsCtx() const {
    auto* p = std::get_if<std::shared_ptr<const Ctx>>(&v_);
    return p ? p->get() : nullptr;
  }

 private:
  template <class T>
  static Storage Convert(T&& v);

  Storage v_;
};

// A map of keys to values. Passed as the only context value of a logging call
// it is flattened into pairs (in key order); beside other values it is one
// ordinary value.
class Ctx {
 public:
  Ctx() = default;
  Ctx(std::initializer_list<std::pair<const std::string, LogValue>> init) : m_(init) {}

  LogValue& operator[](std::string key) { return m_[std::move(key)]; }
  auto begin() const { return m_.begin(); }
  auto end() const { return m_.end(); }
  size_t size() const { return m_.size(); }
  bool empty() const { return m_.empty(); }

 private:
  std::map<std::string, LogValue, std::less<>> m_;
};

template <class T>
LogValue::Storage LogValue::Convert(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::monostate>) {
    return std::monostate{};
  } else if constexpr (std::is_same_v<D, bool>) {
    return v;
  } else if constexpr (std::is_same_v<D, char>) {
    return std::string(1, v);
  } else if constexpr (std::is_enum_v<D>) {
    return Convert(static_cast<std::underlying_type_t<D>>(v));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<D>) {
    return static_cast<uint64_t>(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    if (v == nullptr) return std::monostate{};
    return std::string(v);
  } else if constexpr (std::is_same_v<D, std::string>) {
    return std::string(std::forward<T>(v));
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, Time>) {
    return v;
  } else if constexpr (std::is_same_v<D, std::chrono::system_clock::time_point>) {
    return InZone(v);
  } else if constexpr (std::is_convertible_v<const D&, common::errors::Error>) {
    return common::errors::Error(v);
  } else if constexpr (std::is_same_v<D, Lazy>) {
    return Lazy{std::forward<T>(v)};
  } else if constexpr (std::is_same_v<D, Ctx>) {
    return std::make_shared<const Ctx>(std::forward<T>(v));
  } else if constexpr (std::is_same_v<D, std::shared_ptr<const Ctx>>) {
    if (!v) return std::monostate{};
    return v;
  } else if constexpr (detail::IsOptional<D>::value) {
    if (!v.has_value()) return std::monostate{};
    return Convert(*v);
  } else if constexpr (detail::HasConverter<D>) {
    return LogValue(ValueConverter<D>::Convert(v)).v_;
  } else if constexpr (detail::Boxable<D>) {
    return detail::Box<D>(v);
  } else if constexpr (std::is_pointer_v<D> || detail::IsSharedPtr<D>::value) {
    // A pointer to a printable object prints the object; others their address.
    using P = std::remove_cvref_t<decltype(*v)>;
    if (v == nullptr) return std::monostate{};
    if constexpr (detail::HasConverter<P> || detail::Boxable<P>) {
      return Convert(*v);
    } else {
      return fmt::format("{}", static_cast<const void*>(&*v));
    }
  } else if constexpr (fmt::is_formattable<D>::value) {
    return fmt::format("{}", v);
  } else {
    static_assert(sizeof(D) == 0,
                  "this type cannot be logged: specialise state::log::ValueConverter");
  }
}

}  // namespace state::log
