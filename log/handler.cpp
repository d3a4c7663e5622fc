// The plain handlers: function adapter, stream, lock, lazy evaluation, discard.
#include "log/handler.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "log/format.h"

namespace state::log {

namespace errors = common::errors;

namespace {

// Implements the basic sinks and the wrappers that are chained around them. Most are built from
// one adapter holding two functions, one that handles a record and one that answers MayPass; the
// wrappers forward that question to the handler they wrap. In a stream chain a record has its Lazy
// values replaced first, then waits for the lock, and is rendered and written while the lock is
// held.
class FdWriterImpl final : public Writer {
 public:
  explicit FdWriterImpl(int fd) : fd_(fd) {}
  errors::Error Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        // An interrupted call wrote nothing, so the same bytes are tried again.
        if (errno == EINTR) continue;
        return errors::Errorf("write fd {}: {}", fd_, std::strerror(errno));
      }
      // After a short write of 4 out of 10 bytes, the loop goes on with the last 6.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

class FuncHandlerImpl final : public Handler {
 public:
  FuncHandlerImpl(std::function<errors::Error(Record&)> fn, std::function<bool(Lvl)> may_pass)
      : fn_(std::move(fn)), mayPass_(std::move(may_pass)) {}
  errors::Error Log(Record& r) override { return fn_(r); }
  bool MayPass(Lvl l) const override { return mayPass_ ? mayPass_(l) : true; }

 private:
  std::function<errors::Error(Record&)> fn_;
  std::function<bool(Lvl)> mayPass_;
};

class DiscardHandlerImpl final : public Handler {
 public:
  errors::Error Log(Record&) override { return {}; }
  bool MayPass(Lvl) const override { return false; }
};

void EvaluateLazy(Record& r) {
  bool bad = false;
  for (size_t i = 1; i < r.ctx.size(); i += 2) {
    const Lazy* lz = r.ctx[i].AsLazy();
    if (lz == nullptr) continue;
    if (!lz->Fn) {
      r.ctx[i] = errors::New("INVALID_LAZY, not func: {Fn:<nil>}");
      bad = true;
      continue;
    }
    // Copy the function out first: assigning the result destroys the Lazy.
    std::function<LogValue()> fn = lz->Fn;
    r.ctx[i] = fn();
  }
  // The marker pair is added after the loop, so two empty functions still yield one pair.
  if (bad) {
    r.ctx.emplace_back("LOG15_ERROR");
    r.ctx.emplace_back("bad lazy");
  }
}

}  // namespace

std::shared_ptr<Writer> FdWriter(int fd) { return std::make_shared<FdWriterImpl>(fd); }

HandlerPtr FuncHandler(std::function<errors::Error(Record&)> fn,
                       std::function<bool(Lvl)> may_pass) {
  return std::make_shared<FuncHandlerImpl>(std::move(fn), std::move(may_pass));
}

HandlerPtr SyncHandler(HandlerPtr h) {
  // The mutex is shared because std::function requires a copyable callable, and copies must lock
  // the same mutex.
  auto mu = std::make_shared<std::mutex>();
  // The second lambda needs its own pointer, since the first one moves h away.
  auto inner = h;
  return FuncHandler(
      [mu, h = std::move(h)](Record& r) {
        std::lock_guard<std::mutex> lock(*mu);
        return h->Log(r);
      },
      [inner](Lvl l) { return inner->MayPass(l); });
}

HandlerPtr LazyHandler(HandlerPtr h) {
  auto inner = h;
  return FuncHandler(
      [h = std::move(h)](Record& r) {
        EvaluateLazy(r);
        return h->Log(r);
      },
      [inner](Lvl l) { return inner->MayPass(l); });
}

HandlerPtr StreamHandler(std::shared_ptr<Writer> w, std::shared_ptr<const Format> fmt) {
  auto write = FuncHandler([w = std::move(w), fmt = std::move(fmt)](Record& r) {
    std::string line = fmt->Render(r);
    return w->Write(line);
  });
  // With lazy evaluation outermost, a Lazy function that itself logs to this handler does not meet
  // a mutex its own thread already holds.
  return LazyHandler(SyncHandler(std::move(write)));
}

HandlerPtr DiscardHandler() {
  // The pointer is never freed, so the handler stays usable during static destruction.
  static const HandlerPtr* d = new HandlerPtr(std::make_shared<DiscardHandlerImpl>());
  return *d;
}

}  // namespace state::log
