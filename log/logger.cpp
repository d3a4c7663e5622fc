// Records from logging calls, child loggers and the root logger.
#include "log/logger.h"

#include <cstdio>
#include <cstdlib>

namespace state::log {

namespace detail {
// Assembles the record of a logging call and creates loggers. Each argument list is first brought
// into key/value pairs, then appended to a copy of the logger's fixed context, so that context can
// be shared between threads. A child gets its own cell wrapped around its parent's.
void ExitAfterCrit() {
  std::fflush(nullptr);
  std::_Exit(1);
}
}  // namespace detail

std::vector<LogValue> normalize(std::vector<LogValue> ctx) {
  if (ctx.size() == 1) {
    if (const Ctx* m = ctx[0].AsCtx()) {
      std::vector<LogValue> flat;
      flat.reserve(m->size() * 2);
      for (const auto& [k, v] : *m) {
        flat.emplace_back(k);
        flat.push_back(v);
      }
      // The map m lives inside ctx, so its pairs are copied out before this assignment destroys
      // it.
      ctx = std::move(flat);
    }
  }
  // For {"a", 1, "b"} the nil becomes the value of "b" and the marker pair follows, giving 6
  // entries.
  if (ctx.size() % 2 != 0) {
    ctx.emplace_back(nullptr);
    ctx.emplace_back("LOG15_ERROR");
    ctx.emplace_back("Normalized odd number of arguments by adding nil");
  }
  return ctx;
}

std::vector<LogValue> newContext(const std::vector<LogValue>& prefix,
                                 std::vector<LogValue> suffix) {
  suffix = normalize(std::move(suffix));
  if (prefix.empty()) return suffix;
  std::vector<LogValue> out;
  out.reserve(prefix.size() + suffix.size());
  out.insert(out.end(), prefix.begin(), prefix.end());
  for (auto& v : suffix) out.push_back(std::move(v));
  return out;
}

void logger::Write(Lvl lvl, const Message& m, std::vector<LogValue> ctx) {
  Record r;
  r.time = Now();
  r.lvl = lvl;
  r.msg.assign(m.text);
  r.ctx = newContext(ctx_, std::move(ctx));
  r.call = m.Site();
  (void)h_->Log(r);
}

LoggerPtr logger::NewChild(std::vector<LogValue> ctx) const {
  return std::make_shared<logger>(newContext(ctx_, std::move(ctx)),
                                  std::make_shared<swapHandler>(h_));
}

namespace detail {
logger* MakeRoot() { return new logger({}, std::make_shared<swapHandler>(DiscardHandler())); }
}  // namespace detail

}  // namespace state::log
