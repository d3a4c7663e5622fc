// The command tree of the state tool: the root command with its global flags,
// the ten subcommands with their flags, the hooks around every command, and
// the report prefix of the reporters.
#pragma once

#include <ostream>
#include <string>

#include "common/mclock/mclock.h"
#include "core/genesis.h"

namespace state::cmd::state::commands {

// Builds the tree, parses argv and runs the chosen command; results,
// progress and errors go to out. A command's error is one line on out and
// status 1 (the post-run hook skipped); a mistake on the command line, a
// bad flag value or a damaged database ends the process through
// utils::Fatalf; otherwise 0.
int Execute(int argc, char** argv, std::ostream& out);

// The clock of the replay's periodic commit, so that a test binary can run
// the tool with time stepping by itself. Null: the system's.
void SetCommitClockForTest(const common::mclock::Clock* clock);

// Opens path read-only and decodes one genesis JSON document from it.
// Unreadable: Fatalf "Failed to read genesis file: ..."; not a genesis:
// Fatalf "invalid genesis file: ...".
core::Genesis genesisFromFile(const std::string& path);

// The path prefix of the reporters' progress stores: $TMPDIR (or "/tmp"),
// "ferrox_reports" (made with its parents, 0770; fatal on failure), today's
// local date as YYYY-MM-DD.
std::string file();

}  // namespace state::cmd::state::commands
