// Line formats: a Format turns one Record into the bytes of one line.
//
//   TerminalFormat: "INFO [12-24|21:30:05.123] Message<pad to 40> k=v k2=v2\n",
//     optionally coloured and with the call site ("INFO [..|core/state/db.cpp:12] ...").
//   LogfmtFormat:   "t=2026-12-24T21:30:05+0000 lvl=info msg=\"a message\" k=v\n".
//
// Both formats align each value to the widest value seen so far for its key
// (at most 40 characters) in one process-wide table, shared by all handlers.
// Every Format is thread-safe.
#pragma once

#include <memory>
#include <string>

#include "log/handler.h"
#include "log/record.h"

namespace state::log {

// The interface of one operation. (The operation is Render: a member cannot
// share its class's name in C++.)
class Format {
 public:
  virtual ~Format() = default;
  // The line for r, ending in "\n". A level outside 0..5: Fatal("bad level").
  virtual std::string Render(const Record& r) const = 0;
};

// Adapts a function to a Format.
std::shared_ptr<const Format> FormatFunc(std::function<std::string(const Record&)> fn);

// The terminal format; colour wraps the level name and the keys in ANSI colours.
std::shared_ptr<const Format> TerminalFormat(bool use_colour);

// The logfmt format (never coloured; TerminalString is not used).
std::shared_ptr<const Format> LogfmtFormat();

// Turns the call-site column of the terminal format on or off (atomic).
void PrintOrigins(bool enabled);

// Stream handlers with the logfmt format on standard output and standard
// error, made on first use and never destroyed. The tool does not install them.
HandlerPtr StdoutHandler();
HandlerPtr StderrHandler();

}  // namespace state::log
