// The node's help templates and help printer. The tool installs them at
// start-up (InstallHelpSettings) and never prints help through them: its own
// command tree has the parser's help.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace state::cmd::utils {

// The application help: a usage line ("[global options]" and "[command
// options]" when there are flags), VERSION, COMMANDS (name, short name and
// usage, tab-separated) and GLOBAL OPTIONS (one flag per line).
extern const std::string_view AppHelpTemplate;
// A command's help: its name, " command" when it has subcommands, " [command
// options]" when it has flags, " [arguments...]", its description, a
// SUBCOMMANDS list, then a "<CATEGORY> OPTIONS:" section per flag category.
extern const std::string_view CommandHelpTemplate;

struct HelpCommand {
  std::string Name;
  std::vector<std::string> Aliases;  // short names, joined with ", "
  std::string Usage;
};

struct AppHelpData {
  std::string Name;
  std::string Version;
  std::vector<HelpCommand> Commands;
  std::vector<std::string> Flags;  // help lines
};

struct FlagCategory {
  std::string Name;
  std::vector<std::string> Flags;
};

struct CommandHelpData {
  std::string Name;
  std::string Description;
  std::vector<HelpCommand> Subcommands;
  std::vector<FlagCategory> Categories;
};

using HelpData = std::variant<AppHelpData, CommandHelpData>;

// Renders templ with data through a tab-aligning writer over out (minimum
// cell 38, tab 8, padding 2, blank), flushed at the end. templ must be one of
// the two templates above, with data of its kind; anything else cannot be
// rendered and is fatal.
void printHelp(std::ostream& out, std::string_view templ, const HelpData& data);

// What the flag framework is given at start-up.
struct HelpSettings {
  std::string_view AppHelpTemplate;
  std::string_view CommandHelpTemplate;
  std::function<void(std::ostream&, std::string_view, const HelpData&)> HelpPrinter;
};
extern HelpSettings FrameworkHelp;
void InstallHelpSettings();

}  // namespace state::cmd::utils
