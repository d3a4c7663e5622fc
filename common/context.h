// Cancellation contexts: a tree of contexts through which a signal watcher or
// a caller stops long work, and which carries request-scoped values.
//
//   Context root = Background();                 // never cancelled, no values
//   auto [ctx, cancel] = WithCancel(root);       // cancel() cancels ctx and
//                                                // every context made from it
//   Context withFlags = WithValue(ctx, kForkFlagsKey, flags);
//   if (IsCanceled(withFlags)) ...               // non-blocking test
//   withFlags.Wait();                            // blocks until cancelled
//
// Rules:
//   - Cancelling a context cancels all its descendants, never its ancestors.
//     A child made from an already cancelled parent starts cancelled.
//   - Err() is empty until the context is done, then ErrCanceled (its cancel
//     function, or an ancestor's, ran) or ErrDeadlineExceeded (its deadline,
//     or an inherited one, passed), and never changes afterwards.
//   - A cancel function may be called any number of times from any thread;
//     only the first call has an effect. Callers call it when they are done
//     with the context, so a parent stops tracking the child.
//   - Deadlines are read from the steady clock when the context is asked
//     (Err, Wait); no timer thread is involved.
//   - Value(key) walks from the context towards the root and returns the
//     nearest value stored under that key, or nullptr. Keys are typed and
//     compared by identity (declare them `inline constexpr ContextKey<T>`).
//     The returned pointer stays valid while any copy of the context lives.
//   - Keys computed at run time (one per block number, say) are bindings
//     under a key family: the family object is compared by identity, the
//     64-bit key inside it by value, so WithValue(ctx, kFamily, 5, v) is found
//     by Value(kFamily, 5) however the 5 was computed. Keys of different
//     families, and family keys against plain keys, never match. A family's
//     bindings follow the same newest-wins rule as plain ones.
//     WithValues binds several consecutive keys of a family in one link.
//
// Thread-safety: a Context is a cheap, copyable handle; all operations may be
// called concurrently from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::common {

inline constexpr errors::FixedError ErrCanceled{"context canceled"};
inline constexpr errors::FixedError ErrDeadlineExceeded{"context deadline exceeded"};

// A key for values of type T. Distinct key objects are distinct keys.
template <class T>
class ContextKey {
 public:
  constexpr explicit ContextKey(std::string_view name) : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
  constexpr std::string_view Name() const { return name_; }

 private:
  std::string_view name_;
};

// A family of keys for values of type T: a binding is made under the family
// and a 64-bit key, and matches a lookup with the same family object and an
// equal key. Distinct family objects are distinct families.
template <class T>
class ContextKeyFamily {
 public:
  constexpr explicit ContextKeyFamily(std::string_view name) : name_(name) {}
  ContextKeyFamily(const ContextKeyFamily&) = delete;
  ContextKeyFamily& operator=(const ContextKeyFamily&) = delete;
  constexpr std::string_view Name() const { return name_; }

 private:
  std::string_view name_;
};

namespace detail {
struct ContextNode;
}  // namespace detail

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The background context: never done, no deadline, no values.
  Context() = default;

  // Empty until done; then ErrCanceled or ErrDeadlineExceeded. Never blocks.
  errors::Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // Blocks until the context is done (for the background context: forever).
  void Wait() const;
  // Blocks until the context is done or timeout has passed; true when done.
  bool WaitFor(Clock::duration timeout) const;
  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> Deadline() const;

  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(LookupValue(&key, 0));
  }
  // Handles are equal when they refer to the same context (not merely to
  // contexts with equal bindings).
  friend bool operator==(const Context& a, const Context& b) { return a.node_ == b.node_; }

  // The newest value bound under (family, key), or nullptr.
  template <class T>
  const T* Value(const ContextKeyFamily<T>& family, int64_t key) const {
    return static_cast<const T*>(LookupValue(&family, key));
  }

 private:
  friend struct ContextAccess;
  explicit Context(std::shared_ptr<const detail::ContextNode> node) : node_(std::move(node)) {}
  // Plain keys are looked up with sub 0; they never collide with a family
  // because the key object's address differs.
  const void* LookupValue(const void* key, int64_t sub) const;

  std::shared_ptr<const detail::ContextNode> node_;
};

using CancelFunc = std::function<void()>;

Context Background();
// A child that is cancelled by the returned function or with its parent.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// As WithCancel, and also done (ErrDeadlineExceeded) from the deadline on.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);

namespace detail {
// One link binding `count` consecutive keys from `first`: the value of key
// first + i is at values + i * stride.
Context WithValueImpl(const Context& parent, const void* key, int64_t first, uint64_t count,
                      size_t stride, std::shared_ptr<const void> values);
}  // namespace detail

// A child carrying value under key; done exactly when parent is.
template <class T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
  return detail::WithValueImpl(parent, &key, 0, 1, sizeof(T),
                               std::make_shared<const T>(std::move(value)));
}

// A child carrying value under (family, key); done exactly when parent is.
template <class T>
Context WithValue(const Context& parent, const ContextKeyFamily<T>& family, int64_t key, T value) {
  return detail::WithValueImpl(parent, &family, key, 1, sizeof(T),
                               std::make_shared<const T>(std::move(value)));
}

// One child answering as N WithValue calls for the keys first, first + 1, ...,
// first + N - 1 of the family would (in that order), in a single link.
// REQUIRES: first + N - 1 does not overflow int64_t.
template <class T, size_t N>
Context WithValues(const Context& parent, const ContextKeyFamily<T>& family, int64_t first,
                   std::array<T, N> values) {
  static_assert(N > 0);
  return detail::WithValueImpl(parent, &family, first, N, sizeof(T),
                               std::make_shared<const std::array<T, N>>(std::move(values)));
}

// True exactly when ctx is already done (cancelled or expired). Never blocks.
bool IsCanceled(const Context& ctx);

}  // namespace state::common
