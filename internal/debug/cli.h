// The diagnostics flags on a CLI11 command tree.
#pragma once

#include <CLI/CLI.hpp>

#include "internal/debug/flags.h"

namespace state::internal::debug {

// Adds every flag of Flags to app with its kind, default and help text,
// writing parsed values into values (which must hold them, e.g.
// FlagValues::Defaults(), and outlive app). Subcommands made afterwards
// accept the flags too: their unmatched options fall through to app.
void AddFlags(CLI::App& app, FlagValues& values);

}  // namespace state::internal::debug
