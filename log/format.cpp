// The terminal and logfmt line formats and the ready-made logfmt handlers.
#include "log/format.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>

#include "log/format_internal.h"
#include "log/time_text.h"

namespace state::log {

namespace {

// The two built-in formats turn a Record into one line, and the handlers at the end write logfmt
// lines to a file descriptor. Render builds the fixed part itself (level, time, message) and then
// hands the pairs to logfmt, which also ends the line. The formats hold no mutable state of their
// own. The location switch and the longest location are process-wide atomics shared by the
// terminal formats. They are read and written with relaxed order because no other data depends on
// them.
std::atomic<bool> locationEnabled{false};
std::atomic<size_t> locationLength{0};
// Prefixes removed from call sites so they read relative to the source tree.
constexpr std::string_view locationTrims[] = {"state/"};

// The callable may run on several threads at once, because one Format can serve many handlers.
class FuncFormat final : public Format {
 public:
  explicit FuncFormat(std::function<std::string(const Record&)> fn) : fn_(std::move(fn)) {}
  std::string Render(const Record& r) const override { return fn_(r); }

 private:
  std::function<std::string(const Record&)> fn_;
};

int ColourOf(Lvl l) {
  switch (l) {
    case LvlCrit:
      return 35;
    case LvlError:
      return 31;
    case LvlWarn:
      return 33;
    case LvlInfo:
      return 32;
    case LvlDebug:
      return 36;
    case LvlTrace:
      return 34;
  }
  return 0;
}

// Longest location so far, raised to n when n is longer.
size_t LocationWidth(size_t n) {
  size_t cur = locationLength.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so the loop ends once n is stored or another thread has stored
  // something at least as long.
  while (n > cur && !locationLength.compare_exchange_weak(cur, n, std::memory_order_relaxed)) {
  }
  return n > cur ? n : cur;
}

class TerminalFormatImpl final : public Format {
 public:
  explicit TerminalFormatImpl(bool colour) : colour_(colour) {}

  std::string Render(const Record& r) const override {
    std::string_view name = AlignedString(r.lvl);
    // AlignedString has already rejected a bad level, so colour 0 here means plain output, which
    // AppendColoured writes without escape codes.
    int colour = colour_ ? ColourOf(r.lvl) : 0;
    std::string out;
    out.reserve(128 + r.msg.size() + r.ctx.size() * 16);
    AppendColoured(out, name, colour);
    out.push_back('[');
    AppendTerminalTime(out, r.time);
    if (locationEnabled.load(std::memory_order_relaxed)) {
      std::string loc = r.call.Qualified();  // only with locations on
      std::string_view l = loc;
      for (std::string_view trim : locationTrims) {
        if (l.starts_with(trim)) l.remove_prefix(trim.size());
      }
      // After a 26-character location, one of 11 characters gets 15 blanks. They go after the
      // bracket so that the messages line up.
      size_t width = LocationWidth(l.size());
      out.push_back('|');
      out.append(l);
      out.push_back(']');
      out.append(width - l.size(), ' ');
    } else {
      out.push_back(']');
    }
    out.push_back(' ');
    out.append(r.msg);
    out.push_back(' ');
    if (!r.ctx.empty()) {
      size_t n = CodePoints(r.msg);
      // Without this test the unsigned difference would wrap for a message longer than the column.
      if (n < static_cast<size_t>(termMsgJust)) out.append(termMsgJust - n, ' ');
    }
    logfmt(out, r.ctx, colour, true);
    return out;
  }

 private:
  bool colour_;
};

class LogfmtFormatImpl final : public Format {
 public:
  std::string Render(const Record& r) const override {
    std::string out;
    std::string value;
    AppendTimeText(value, r.time);
    WritePair(out, r.key_names.time, value, false, 0);
    out.push_back(' ');
    WritePair(out, r.key_names.lvl, String(r.lvl), false, 0);
    out.push_back(' ');
    value = escapeString(r.msg);
    // The message is the last field when there are no pairs, so it is then written without
    // padding.
    WritePair(out, r.key_names.msg, value, r.ctx.empty(), 0);
    // logfmt adds its own newline, so one is written here just for the case that skips it.
    if (r.ctx.empty()) {
      out.push_back('\n');
    } else {
      out.push_back(' ');
      logfmt(out, r.ctx, 0, false);
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<const Format> FormatFunc(std::function<std::string(const Record&)> fn) {
  return std::make_shared<FuncFormat>(std::move(fn));
}

std::shared_ptr<const Format> TerminalFormat(bool use_colour) {
  return std::make_shared<TerminalFormatImpl>(use_colour);
}

std::shared_ptr<const Format> LogfmtFormat() { return std::make_shared<LogfmtFormatImpl>(); }

void PrintOrigins(bool enabled) { locationEnabled.store(enabled, std::memory_order_relaxed); }

void ResetLocationLength() { locationLength.store(0, std::memory_order_relaxed); }

HandlerPtr StdoutHandler() {
  // The static pointer is initialised once, even with concurrent first calls, and its handler
  // stays usable during process exit.
  static const HandlerPtr* h =
      new HandlerPtr(StreamHandler(FdWriter(STDOUT_FILENO), LogfmtFormat()));
  return *h;
}

HandlerPtr StderrHandler() {
  static const HandlerPtr* h =
      new HandlerPtr(StreamHandler(FdWriter(STDERR_FILENO), LogfmtFormat()));
  return *h;
}

}  // namespace state::log
