// The eleven global diagnostics flags and the small flag-set interface
// through which SetupCobra reads them. The command tree registers the flags
// (cli.h) and hands SetupCobra a FlagSet over the parsed values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/errors/error.h"

namespace state::internal::debug {

// A flag's value; its alternative is the flag's kind.
using FlagValue = std::variant<bool, int64_t, std::string>;

// "boolean", "integer" or "text".
std::string_view KindName(const FlagValue& v);

struct Flag {
  std::string Name;
  std::string Usage;
  FlagValue Value;  // the default
};

// The definitions, each a value of its own. memprofilerateFlag's default is
// set by Startup from the platform (and copied into Flags).
extern Flag verbosityFlag;
extern Flag vmoduleFlag;
extern Flag backtraceAtFlag;
extern Flag debugFlag;
extern Flag pprofFlag;
extern Flag pprofAddrFlag;
extern Flag pprofPortFlag;
extern Flag memprofilerateFlag;
extern Flag blockprofilerateFlag;
extern Flag cpuprofileFlag;
extern Flag traceFlag;

// Copies of the eleven definitions, in the order above.
// REQUIRES: not changed while a command line is being parsed.
extern std::vector<Flag> Flags;

// A command's complete flag set (its own and its inherited flags).
// Errors: a name that is not defined; a flag of another kind.
class FlagSet {
 public:
  virtual ~FlagSet() = default;
  virtual common::errors::Error GetBool(std::string_view name, bool& out) const = 0;
  virtual common::errors::Error GetInt(std::string_view name, int64_t& out) const = 0;
  virtual common::errors::Error GetString(std::string_view name, std::string& out) const = 0;
};

// A flag set of named values. The command tree's parser writes into it
// (cli.h); tests fill it by hand. Not thread-safe.
class FlagValues final : public FlagSet {
 public:
  // A set holding every flag of defs at its default.
  static FlagValues Defaults(const std::vector<Flag>& defs = Flags);

  // Defines name (or replaces its value, kind included).
  void Set(std::string_view name, FlagValue v);
  // The cell of a defined flag, for a parser to write into; null when the
  // name is not defined. Valid while the set lives and the name is not Set again.
  FlagValue* Cell(std::string_view name);

  common::errors::Error GetBool(std::string_view name, bool& out) const override;
  common::errors::Error GetInt(std::string_view name, int64_t& out) const override;
  common::errors::Error GetString(std::string_view name, std::string& out) const override;

 private:
  template <class T>
  common::errors::Error get(std::string_view name, T& out) const;
  std::map<std::string, FlagValue, std::less<>> values_;
};

}  // namespace state::internal::debug
