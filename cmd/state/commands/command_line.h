// What every command of the tree gets from the command line without code of
// its own: single-dash long flags as aliases of the double-dash ones,
// unknown commands and flags refused before the parser runs (so an unknown
// flag is named even when a required one is missing too) with a hint at the
// closest name, "help [command]", the version flag, and a footer on every
// command's help that points to the global flags.
#pragma once

#include <CLI/CLI.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace state::cmd::state::commands {

// The name of names closest to word by edit distance (a missing, extra or
// changed letter and two swapped neighbours count one each; letter case
// counts nothing) when it is close enough to be a typing mistake: one edit
// for words of up to three letters, two up to seven, three beyond. Empty
// otherwise; ties go to the earlier name.
std::string Closest(std::string_view word, std::span<const std::string> names);

// Prepares args (the arguments after the program name) for root's parser:
//   "-name" and "-name=value" of a long flag of the command in force (or of
//   the root, whose flags every command accepts) become "--name" and
//   "--name=value"; "help" becomes "--help" and "help <command>" becomes
//   "<command> --help".
// Returns the line that refuses the first unknown command, unknown flag or
// unexpected argument (with "did you mean ...?" when a name is close), or
// an empty text when every name is known. The values of flags are left to
// the parser.
std::string PrepareArgs(const CLI::App& root, std::vector<std::string>& args);

// Gives root a --version flag printing "state version <version>", a footer
// naming the help command, and every subcommand (present when called) the
// footer "global flags: state --help".
void AddCommonParts(CLI::App& root, std::string_view version);

}  // namespace state::cmd::state::commands
