// Start-up work of every package, run once in dependency order before the
// command line is parsed.
#pragma once

namespace state::cmd::state {

void Startup(int argc, char** argv);

}  // namespace state::cmd::state
