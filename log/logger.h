// The levelled key/value logger: Logger, the root logger and the package-level
// functions through which nearly all code logs.
//
//   log::Info("Opened database", "path", path, "size", n);
//   auto l = log::New("database", path);   // child with a fixed context
//   l->Warn("Slow write", "ms", ms);
//
// A call takes a message and alternating keys and values (see log/value.h for
// what a value can be). The call site recorded is the caller's own line: it is
// captured by the Message argument. Before anything is converted the logger
// asks its handler chain whether the level can pass at all; a filtered-out call
// allocates nothing and takes no lock.
//
// Crit writes its record, flushes stdio and ends the process with status 1
// through _Exit: static destructors do not run, so threads still logging never
// see torn-down objects. It does so even when the record is discarded.
//
// Thread-safety: every operation may be called from any thread. A Logger is
// immutable after creation except for its handler cell.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "log/handler.h"
#include "log/record.h"
#include "log/swap_handler.h"

namespace state::log {

class Logger;
using LoggerPtr = std::shared_ptr<Logger>;

namespace detail {
template <class... A>
std::vector<LogValue> Values(A&&... a) {
  std::vector<LogValue> v;
  v.reserve(sizeof...(A));
  (v.emplace_back(std::forward<A>(a)), ...);
  return v;
}
[[noreturn]] void ExitAfterCrit();
}  // namespace detail

class Logger {
 public:
  virtual ~Logger() = default;

  template <class... A>
  [[noreturn]] void Crit(Message m, A&&... ctx) {
    Emit(LvlCrit, m, std::forward<A>(ctx)...);
    detail::ExitAfterCrit();
  }
  template <class... A>
  void Debug(Message m, A&&... ctx) {
    Emit(LvlDebug, m, std::forward<A>(ctx)...);
  }
  template <class... A>
  void Error(Message m, A&&... ctx) {
    Emit(LvlError, m, std::forward<A>(ctx)...);
  }
  // The handler currently held by this logger's cell.
  virtual HandlerPtr GetHandler() const = 0;
  template <class... A>
  void Info(Message m, A&&... ctx) {
    Emit(LvlInfo, m, std::forward<A>(ctx)...);
  }
  // A child whose fixed context is this logger's followed by ctx. It routes
  // through this logger's cell, so a handler set here later reaches it too.
  template <class... A>
  LoggerPtr New(A&&... ctx) const {
    return NewChild(detail::Values(std::forward<A>(ctx)...));
  }
  // Replaces this logger's handler only (atomically).
  virtual void SetHandler(HandlerPtr h) = 0;
  template <class... A>
  void Trace(Message m, A&&... ctx) {
    Emit(LvlTrace, m, std::forward<A>(ctx)...);
  }
  template <class... A>
  void Warn(Message m, A&&... ctx) {
    Emit(LvlWarn, m, std::forward<A>(ctx)...);
  }

 protected:
  // Builds the record of one call and hands it to the handler; the handler's
  // error is ignored.
  virtual void Write(Lvl lvl, const Message& m, std::vector<LogValue> ctx) = 0;
  // False when no record of level lvl can get through the handler chain.
  virtual bool Enabled(Lvl lvl) const = 0;
  virtual LoggerPtr NewChild(std::vector<LogValue> ctx) const = 0;

 private:
  template <class... A>
  void Emit(Lvl lvl, const Message& m, A&&... ctx) {
    if (!Enabled(lvl)) return;
    Write(lvl, m, detail::Values(std::forward<A>(ctx)...));
  }
};

// The only Logger implementation.
class logger final : public Logger {
 public:
  logger(std::vector<LogValue> ctx, std::shared_ptr<swapHandler> h)
      : ctx_(std::move(ctx)), h_(std::move(h)) {}

  HandlerPtr GetHandler() const override { return h_->Get(); }
  void SetHandler(HandlerPtr h) override { h_->Swap(std::move(h)); }

 protected:
  void Write(Lvl lvl, const Message& m, std::vector<LogValue> ctx) override;
  bool Enabled(Lvl lvl) const override { return h_->MayPass(lvl); }
  LoggerPtr NewChild(std::vector<LogValue> ctx) const override;

 private:
  const std::vector<LogValue> ctx_;
  const std::shared_ptr<swapHandler> h_;
};

// A lone Ctx is flattened into pairs; an odd list gets a nil value for its last
// key and the pair "LOG15_ERROR" = "Normalized odd number of arguments by adding nil".
std::vector<LogValue> normalize(std::vector<LogValue> ctx);

// A new list: prefix (copied, never changed) followed by normalize(suffix).
std::vector<LogValue> newContext(const std::vector<LogValue>& prefix, std::vector<LogValue> suffix);

namespace detail {
logger* MakeRoot();
// The root as its concrete type, so package-level calls check the level
// without a virtual call.
inline logger& RootImpl() {
  static logger* const root = MakeRoot();
  return *root;
}
}  // namespace detail

// The root logger: empty fixed context, made on first use with the discard
// handler and never destroyed.
inline Logger& Root() { return detail::RootImpl(); }

// A child of the root.
template <class... A>
LoggerPtr New(A&&... ctx) {
  return detail::RootImpl().New(std::forward<A>(ctx)...);
}

template <class... A>
void Trace(Message m, A&&... ctx) {
  detail::RootImpl().Trace(m, std::forward<A>(ctx)...);
}
template <class... A>
void Debug(Message m, A&&... ctx) {
  detail::RootImpl().Debug(m, std::forward<A>(ctx)...);
}
template <class... A>
void Info(Message m, A&&... ctx) {
  detail::RootImpl().Info(m, std::forward<A>(ctx)...);
}
template <class... A>
void Warn(Message m, A&&... ctx) {
  detail::RootImpl().Warn(m, std::forward<A>(ctx)...);
}
template <class... A>
void Error(Message m, A&&... ctx) {
  detail::RootImpl().Error(m, std::forward<A>(ctx)...);
}
template <class... A>
[[noreturn]] void Crit(Message m, A&&... ctx) {
  detail::RootImpl().Crit(m, std::forward<A>(ctx)...);
}

}  // namespace state::log
