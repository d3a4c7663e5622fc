// The diagnostics flags put into effect: the prepared log handler chain, the
// pre-run step of every command (SetupCobra) and the post-run step (Exit).
//
// At start-up the terminal-format stream handler on standard error (ostream)
// and the verbosity filter over it (glogger) are made but not installed: the
// root logger keeps discarding records until SetupCobra installs glogger.
#pragma once

#include <string>
#include <vector>

#include "common/errors/error.h"
#include "internal/debug/flags.h"
#include "log/glog.h"
#include "log/handler.h"

namespace state::internal::debug {

// The package's start-up work, on the main thread before the command line is
// parsed: the profiling handler, the memprofilerate default (written into
// memprofilerateFlag and its copy in Flags), ostream and glogger.
void Startup();

// Colour is used when standard error is a terminal and TERM is not exactly
// "dumb" (an unset TERM does not prevent it).
bool UseColour(bool stderrIsTerminal, const char* term);

// The prepared handlers; made on first use (at the latest by Startup) and
// never destroyed. glogger starts at verbosity 0 with ostream as its target.
log::HandlerPtr Ostream();
const log::GlogHandlerPtr& Glogger();

// The pre-run step, in order; the first failing step returns its error and
// leaves the later ones undone:
//   read debug, verbosity, vmodule, backtrace; call-site locations on or off;
//   verbosity (a negative one is refused); module patterns (always, so empty
//   clears them); backtrace location (when not empty); install glogger on
//   the root logger; read memprofilerate, blockprofilerate, trace,
//   cpuprofile and set the two rates; start the trace, then the CPU profile
//   (when named); start a signal watcher that runs Exit on the first SIGINT
//   or SIGTERM; read pprof, pprofaddr, pprofport and StartPProf with
//   "<pprofaddr>:<pprofport>", the metrics pages following metrics::Enabled.
// Errors: the flag set's (a missing flag, a flag of another kind); a bad
// vmodule or backtrace text, or a backtrace location in a file that is not
// one of SourceFiles (nothing installed, nothing logged); a negative
// verbosity; a trace or CPU profile that cannot be started. The errors of a
// flag's value begin with the flag ("--vmodule \"foo\": ...").
// REQUIRES: called on the main thread.
common::errors::Error SetupCobra(const FlagSet& flags);

// The source files (paths below the repository root) that a backtrace
// location may name. Until set, or when set empty, any ".cpp" or ".h" name
// is taken.
void SetSourceFiles(std::vector<std::string> files);

// Stops the CPU profile and the execution trace of Handler(); safe to run
// twice (the second run finds nothing in progress and ignores that).
void Exit();

}  // namespace state::internal::debug
