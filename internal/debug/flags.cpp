// The diagnostics flag definitions and the map-backed flag set.
#include "internal/debug/flags.h"

namespace state::internal::debug {

using common::errors::Error;
using common::errors::Errorf;

// The int64_t spelled out in a default picks the variant alternative, and with it the kind the
// getters demand: this flag answers GetInt and no other getter.
Flag verbosityFlag{"verbosity",
                   "Logging verbosity: 0=silent, 1=error, 2=warn, 3=info, 4=debug, 5=detail",
                   int64_t{3}};
Flag vmoduleFlag{
    "vmodule",
    "Per-module verbosity: comma-separated list of <pattern>=<level> (e.g. eth/*=5,p2p=4)",
    std::string()};
Flag backtraceAtFlag{"backtrace",
                     "Request a stack trace at a specific logging statement (e.g. \"block:271\")",
                     std::string()};
Flag debugFlag{"debug", "Prepends log messages with call-site location (file and line number)",
               false};
Flag pprofFlag{"pprof", "Enable the pprof HTTP server", false};
Flag pprofAddrFlag{"pprofaddr", "pprof HTTP server listening interface", std::string("127.0.0.1")};
Flag pprofPortFlag{"pprofport", "pprof HTTP server listening port", int64_t{6060}};
Flag memprofilerateFlag{"memprofilerate", "Turn on memory profiling with the given rate",
                        int64_t{512 * 1024}};
Flag blockprofilerateFlag{"blockprofilerate", "Turn on block profiling with the given rate",
                          int64_t{0}};
Flag cpuprofileFlag{"cpuprofile", "Write CPU profile to the given file", std::string()};
Flag traceFlag{"trace", "Write execution trace to the given file", std::string()};

// The elements are copies, so the definitions must stay above the vector in this file:
// initialisation runs from top to bottom, and a later change to a single flag does not reach its
// copy here.
std::vector<Flag> Flags{verbosityFlag,  vmoduleFlag,        backtraceAtFlag,
                        debugFlag,      pprofFlag,          pprofAddrFlag,
                        pprofPortFlag,  memprofilerateFlag, blockprofilerateFlag,
                        cpuprofileFlag, traceFlag};

// The case numbers follow the order of FlagValue's alternatives, so the two must change together;
// an added fourth alternative would be called "text".
std::string_view KindName(const FlagValue& v) {
  switch (v.index()) {
    case 0:
      return "boolean";
    case 1:
      return "integer";
    default:
      return "text";
  }
}

// A name that occurs twice in defs ends with the later value, because Set replaces.
FlagValues FlagValues::Defaults(const std::vector<Flag>& defs) {
  FlagValues set;
  for (const Flag& f : defs) set.Set(f.Name, f.Value);
  return set;
}

void FlagValues::Set(std::string_view name, FlagValue v) {
  auto it = values_.find(name);
  if (it == values_.end()) {
    values_.emplace(std::string(name), std::move(v));
  } else {
    it->second = std::move(v);
  }
}

// Map nodes do not move when other names are added, so the returned pointer outlasts such
// insertions.
FlagValue* FlagValues::Cell(std::string_view name) {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

// T, deduced from out, is the kind asked for, and out is written only when the stored alternative
// matches.
template <class T>
Error FlagValues::get(std::string_view name, T& out) const {
  auto it = values_.find(name);
  if (it == values_.end()) return Errorf("flag \"{}\" is not defined", name);
  if (const T* v = std::get_if<T>(&it->second)) {
    out = *v;
    return {};
  }
  // A default-made T serves only to name the wanted kind: GetInt on "vmodule" finds a string and
  // reports "is text, not integer".
  return Errorf("flag \"{}\" is {}, not {}", name, KindName(it->second), KindName(FlagValue(T())));
}

Error FlagValues::GetBool(std::string_view name, bool& out) const { return get(name, out); }
Error FlagValues::GetInt(std::string_view name, int64_t& out) const { return get(name, out); }
Error FlagValues::GetString(std::string_view name, std::string& out) const {
  return get(name, out);
}

}  // namespace state::internal::debug
