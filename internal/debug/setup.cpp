// Start-up, the pre-run step and the post-run step.
#include "internal/debug/setup.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/errors/quote.h"
#include "internal/debug/handler.h"
#include "internal/debug/profiles.h"
#include "internal/debug/server.h"
#include "internal/debug/signals.h"
#include "log/format.h"
#include "log/logger.h"
#include "metrics/enable.h"
#include "metrics/thread.h"

namespace state::internal::debug {

using common::errors::Error;
using common::errors::Errorf;

namespace {
struct Prepared {
  log::HandlerPtr ostream;
  log::GlogHandlerPtr glogger;
};

// Built once on first use, by whichever thread comes first, and never destroyed, so records logged
// while the process exits still find their handlers.
const Prepared& Handlers() {
  static const Prepared* p = [] {
    auto* made = new Prepared();
    bool colour = UseColour(isatty(STDERR_FILENO) == 1, std::getenv("TERM"));
    made->ostream = log::StreamHandler(log::FdWriter(STDERR_FILENO), log::TerminalFormat(colour));
    made->glogger = log::NewGlogHandler(made->ostream);
    return made;
  }();
  return *p;
}
std::vector<std::string>& SourceFileList() {
  static auto* files = new std::vector<std::string>();
  return *files;
}

// Whether a backtrace location's file part names one of the source files:
// a path names that file, a bare name any file of that name. Texts that are
// no "file:line" at all are left to the handler's syntax check.
bool NamesASourceFile(std::string_view location) {
  const std::vector<std::string>& files = SourceFileList();
  const size_t colon = location.find(':');
  if (files.empty() || colon == std::string_view::npos) return true;
  std::string_view file = location.substr(0, colon);
  while (!file.empty() && file.front() == ' ') file.remove_prefix(1);
  while (!file.empty() && file.back() == ' ') file.remove_suffix(1);
  // With the trimming above, " ./log/root.cpp:12" becomes "log/root.cpp". With a slash the match
  // is exact, so the list must hold paths in that form; "root.cpp:12" matches the last part of any
  // entry.
  if (file.starts_with("./")) file.remove_prefix(2);
  if (!(file.ends_with(".cpp") || file.ends_with(".h"))) return true;
  const bool path = file.find('/') != std::string_view::npos;
  return std::any_of(files.begin(), files.end(), [&](const std::string& f) {
    if (path) return f == file;
    const size_t slash = f.rfind('/');
    return std::string_view(f).substr(slash == std::string::npos ? 0 : slash + 1) == file;
  });
}

}  // namespace

// Replaces the whole list, without a lock, so call it before SetupCobra checks a backtrace
// location; an empty list turns the check off.
void SetSourceFiles(std::vector<std::string> files) { SourceFileList() = std::move(files); }

// An unset TERM still gives colour on a terminal; only the exact value "dumb" turns it off.
bool UseColour(bool stderrIsTerminal, const char* term) {
  return stderrIsTerminal && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

log::HandlerPtr Ostream() { return Handlers().ostream; }
const log::GlogHandlerPtr& Glogger() { return Handlers().glogger; }

void Startup() {
  Handler();
  const int64_t rate = MemProfileRate();
  memprofilerateFlag.Value = rate;
  // The flag's default becomes the rate in force, so SetupCobra, which hands the flag's value to
  // SetMemProfileRate, changes nothing when the user gives none.
  for (Flag& f : Flags) {
    if (f.Name == memprofilerateFlag.Name) f.Value = rate;
  }
  Handlers();
}

// Works in order: log filter, profile rates, trace and CPU profile, signal thread, server. Returns
// the first error and undoes nothing: a trace already running goes on until Exit stops it.
Error SetupCobra(const FlagSet& flags) {
  bool debugOn = false;
  int64_t verbosity = 0;
  std::string vmodule, backtrace;
  if (Error err = flags.GetBool(debugFlag.Name, debugOn)) return err;
  if (Error err = flags.GetInt(verbosityFlag.Name, verbosity)) return err;
  if (Error err = flags.GetString(vmoduleFlag.Name, vmodule)) return err;
  if (Error err = flags.GetString(backtraceAtFlag.Name, backtrace)) return err;

  log::PrintOrigins(debugOn);
  // Levels are unsigned in the filter: a negative one would let everything
  // through instead of nothing.
  if (verbosity < 0) return Errorf("invalid verbosity {}: must be 0 or more", verbosity);
  // Every level above the most detailed one lets the same records through.
  Glogger()->Verbosity(static_cast<log::Lvl>(std::min<int64_t>(verbosity, log::LvlTrace)));
  if (Error err = Glogger()->Vmodule(vmodule)) {
    return Errorf("--{} {}: {}", vmoduleFlag.Name, common::errors::Quote(vmodule), err);
  }
  if (!backtrace.empty()) {
    if (!NamesASourceFile(backtrace)) {
      return Errorf("--{} {}: no such source file in this build", backtraceAtFlag.Name,
                    common::errors::Quote(backtrace));
    }
    if (Error err = Glogger()->BacktraceAt(backtrace)) {
      return Errorf("--{} {}: {}", backtraceAtFlag.Name, common::errors::Quote(backtrace), err);
    }
  }
  // Switched only once the filter is fully set, so a bad flag above leaves the root logger's
  // handler as it was.
  log::Root().SetHandler(Glogger());

  int64_t memRate = 0, blockRate = 0;
  std::string trace, cpuprofile;
  // All four are read before any is applied, so a failed lookup changes no rate and starts no
  // trace or profile.
  if (Error err = flags.GetInt(memprofilerateFlag.Name, memRate)) return err;
  if (Error err = flags.GetInt(blockprofilerateFlag.Name, blockRate)) return err;
  if (Error err = flags.GetString(traceFlag.Name, trace)) return err;
  if (Error err = flags.GetString(cpuprofileFlag.Name, cpuprofile)) return err;
  SetMemProfileRate(memRate);
  SetBlockProfileRate(blockRate);
  if (!trace.empty()) {
    if (Error err = Handler().StartExecTrace(trace)) return Errorf("--{}: {}", traceFlag.Name, err);
  }
  if (!cpuprofile.empty()) {
    if (Error err = Handler().StartCPUProfile(cpuprofile)) {
      return Errorf("--{}: {}", cpuprofileFlag.Name, err);
    }
  }

  // The signals are asked for here, before the thread starts, and the shared pointer keeps the
  // queue alive after this function returns.
  std::shared_ptr<SignalQueue> q = NotifySignals();
  metrics::StartThread([q] {
    q->Wait();
    StopNotify(q);
    // This is the Exit below, which stops the profile and the trace and does not itself end the
    // process.
    Exit();
  });

  bool pprof = false;
  std::string addr;
  int64_t port = 0;
  if (Error err = flags.GetBool(pprofFlag.Name, pprof)) return err;
  if (Error err = flags.GetString(pprofAddrFlag.Name, addr)) return err;
  // The port's range is not checked here: 70000 gives the caller no error, and the serving thread
  // logs "invalid port".
  if (Error err = flags.GetInt(pprofPortFlag.Name, port)) return err;
  // The metrics pages follow the switch fixed at start-up from the raw
  // command line, not any flag.
  StartPProf(pprof, metrics::Enabled, fmt::format("{}:{}", addr, port));
  return {};
}

// Both results are dropped, so an error from the CPU profile does not keep the trace from being
// stopped.
void Exit() {
  (void)Handler().StopCPUProfile();
  (void)Handler().StopExecTrace();
}

}  // namespace state::internal::debug
