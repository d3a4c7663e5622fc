// Record sinks: a Handler drops a record, writes it or filters it and passes it
// on. Handlers compose into a chain and are shared by pointer.
//
// Besides Log, a handler answers MayPass(level): false only when no record of
// that level can get through it. Loggers ask before they build a record, so a
// filtered-out call costs neither a lock nor an allocation; the records that
// handlers receive are the same as without the question.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "common/errors/error.h"
#include "log/record.h"

namespace state::log {

class Format;

class Handler {
 public:
  virtual ~Handler() = default;
  // Handles one record; may change it in place. Thread-safe for every handler here.
  virtual common::errors::Error Log(Record& r) = 0;
  // Cheap (no lock, no allocation); true unless no record of level l can pass.
  virtual bool MayPass(Lvl) const { return true; }
};

using HandlerPtr = std::shared_ptr<Handler>;

// A byte sink for stream handlers. Write gets one whole line.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual common::errors::Error Write(std::string_view bytes) = 0;
};

// Writes to a file descriptor (all bytes, retrying short writes and EINTR);
// the descriptor is not closed.
std::shared_ptr<Writer> FdWriter(int fd);

// Makes a plain function a Handler. may_pass, when given, answers MayPass.
HandlerPtr FuncHandler(std::function<common::errors::Error(Record&)> fn,
                       std::function<bool(Lvl)> may_pass = nullptr);

// LazyHandler(SyncHandler(write)): Lazy values are evaluated outside the lock;
// formatting and the single Write call happen under it, so lines of concurrent
// threads never interleave. Returns the writer's error.
HandlerPtr StreamHandler(std::shared_ptr<Writer> w, std::shared_ptr<const Format> fmt);

// Serialises calls to h with its own mutex; returns h's result.
HandlerPtr SyncHandler(HandlerPtr h);

// Replaces every Lazy value (odd positions of ctx; keys are never evaluated) by
// its result, then passes the record to h. An empty function leaves an error in
// the value's place and adds "LOG15_ERROR" = "bad lazy" once.
HandlerPtr LazyHandler(HandlerPtr h);

// Drops every record and returns no error; MayPass is always false.
HandlerPtr DiscardHandler();

}  // namespace state::log
