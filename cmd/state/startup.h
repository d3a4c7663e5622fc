// Start-up work of every package, run once in dependency order before the
// command line is parsed.
#pragma once

#include <string>
#include <vector>

namespace state::cmd::state {

void Startup(int argc, char** argv);

// The project's source files below the repository root (no tests), made at
// configure time: what a --backtrace location may name.
std::vector<std::string> SourceFiles();

}  // namespace state::cmd::state
